// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/viewfinder/video_recorder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "core/viewfinder/sd_jpegutils.h"

namespace {

// Between creating and destroying the decompressor; no object with a
// destructor lives here, since a libjpeg error leaves by longjmp.
bool DecodeImage(j_decompress_ptr info, VideoRecorder* rec) {
    // The decompressor reads the frame where it lies, so frameData has to stay valid until
    // decoding ends.
    AttachMemorySource(info, rec->frameData, rec->frameSize);
    jpeg_read_header(info, TRUE);
    // jpeg_read_header fills in libjpeg's defaults, so these settings must follow it. With
    // quantize_colors off, the dither, two-pass and colour-count values have no effect.
    info->output_gamma = 1.0;
    info->do_block_smoothing = TRUE;
    info->quantize_colors = FALSE;
    info->dither_mode = JDITHER_FS;
    info->two_pass_quantize = FALSE;
    info->desired_number_of_colors = 256;

    // Refuse a picture that does not fit before libjpeg allocates for it.
    jpeg_calc_output_dimensions(info);
    // A 320 x 240 RGB frame has a stride of 960 and needs 960 * 240 = 230400 bytes, which just
    // fills a buffer of kDecodeBufferSize.
    const size_t stride = static_cast<size_t>(info->output_width) * static_cast<size_t>(info->output_components);
    if (stride * info->output_height > rec->pictureBufferSize) return false;

    jpeg_start_decompress(info);
    // Stored before the first row is read, so an error further into the picture leaves the new
    // geometry in place. A refusal above keeps the old one.
    rec->width = static_cast<int32_t>(info->image_width);
    rec->height = static_cast<int32_t>(info->image_height);
    rec->colorSpace = info->jpeg_color_space;
    rec->components = info->output_components;
    rec->rowStride = static_cast<int32_t>(stride);
    // jpeg_read_scanlines advances output_scanline itself, which moves the loop on and picks the
    // next row's address.
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = rec->pictureBuffer + static_cast<size_t>(info->output_scanline) * stride;
        if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(info);
    return true;
}

// The four conversions of ConvertFrame, studio range done on the way.
int ConvertColour(VideoRecorder* r, int interlace) {
    return JpegToYuv420(r->frameData, r->frameSize, interlace, kChroma420, r->width, r->height, r->planes[kPlaneY],
                        r->planes[kPlaneCb], r->planes[kPlaneCr], r->pool);
}
int ConvertGrey(VideoRecorder* r, int interlace) {
    return JpegGrayToYuv420(r->frameData, r->frameSize, interlace, kChroma420, r->width, r->height, r->planes[kPlaneY],
                            r->planes[kPlaneCb], r->planes[kPlaneCr]);
}
int ConvertColourStudio(VideoRecorder* r, int interlace) {
    return JpegToStudioYuv420(r->frameData, r->frameSize, interlace, kChroma420, r->width, r->height,
                              r->planes[kPlaneY], r->planes[kPlaneCb], r->planes[kPlaneCr], r->pool);
}
int ConvertGreyStudio(VideoRecorder* r, int interlace) {
    return JpegGrayToStudioYuv420(r->frameData, r->frameSize, interlace, kChroma420, r->width, r->height,
                                  r->planes[kPlaneY], r->planes[kPlaneCb], r->planes[kPlaneCr]);
}

}  // namespace

// This also puts pool back to the default resource, so planes taken from another pool have to be
// released first.
void InitVideoRecorder(VideoRecorder* rec) { *rec = VideoRecorder{}; }

bool DecodeFrame(VideoRecorder* rec) {
    if (rec->pictureBuffer == nullptr) return false;
    jpeg_decompress_struct info{};
    JpegErrorExit err{};
    // A broken frame is dropped quietly: the next one follows within a tick.
    AttachErrorExit(&info, &err, false);
    // Returns 0 when set and non-zero when a libjpeg error jumps back, even one raised by
    // jpeg_create_decompress; hence the error manager is attached before that call.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    const bool ok = DecodeImage(&info, rec);
    jpeg_destroy_decompress(&info);
    return ok;
}

int ConvertFrame(VideoRecorder* rec) {
    unsigned char* const* p = rec->planes;
    if (!p[kPlaneY] || !p[kPlaneCb] || !p[kPlaneCr] || !rec->frameData) return -1;
    // The converters write width x height samples, so a 640 x 480 frame must not reach planes
    // allocated for 320 x 240.
    if (rec->width != rec->planeWidth || rec->height != rec->planeHeight) return -1;

    int interlace;
    // onePicture set to 1 wins over interlaceMode, even over a mode that would otherwise be
    // refused below.
    if (rec->interlaceMode == 0 || rec->onePicture == 1)
        interlace = kInterlaceNone;
    else if (rec->interlaceMode == 1)
        interlace = kInterlaceTopFirst;
    else if (rec->interlaceMode == 2)
        interlace = kInterlaceBottomFirst;
    else
        return -1;

    // Every colour space other than grey takes the colour path.
    const bool grey = rec->colorSpace == kColorSpaceGrey;
    const auto convert =
        rec->studioRange ? (grey ? ConvertGreyStudio : ConvertColourStudio) : (grey ? ConvertGrey : ConvertColour);
    return convert(rec, interlace) == 0 ? 0 : -1;
}
