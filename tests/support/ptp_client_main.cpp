// SPDX-License-Identifier: GPL-3.0-or-later
// ptp-client: lists a camera's objects with the standard's operations and
// fetches one, or takes the camera into remote mode as hosts written for
// real cameras of its class do. The camera is the first one SNAPDECK_USB's
// stack finds.
//
//   ptp-client                 one line per object: handle, size, path
//   ptp-client PATH OUTFILE    writes the object at PATH to OUTFILE
//   ptp-client --remote DIR    remote mode: a picture to memory and one to
//                              the card, a viewfinder frame, a capture
//                              property set; writes memory.jpg, card.jpg
//                              and frame.jpg into DIR and reports each step
// Exit code 0, 1 when a PTP operation fails, 2 for a usage or file error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ptp/ptp.h"
#include "platform/usb/usb_stack.h"
#include "ptp_client.h"
#include "core/usb/camera_session.h"

namespace {

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "ptp-client: cannot write %s\n", path.c_str());
    return ok;
}

void Describe(const char* what, const ClientObject& o) {
    printf("%s: handle 0x%08X storage 0x%08X parent 0x%08X %ux%u %u bytes %s %s\n", what, o.handle, o.storage, o.parent,
           o.width, o.height, o.size, o.name.c_str(), o.captureDate.c_str());
}

// The remote run's report; 0, or 1 when a step failed, 2 for a file error.
int Remote(PTPParams* params, const std::string& dir) {
    RemoteRun run;
    const uint16_t rc = RunRemoteHost(params, &run);
    printf("capture listed before remote mode: %s\n", run.captureListed ? "yes" : "no");
    printf("capture properties listed: before %s, after %s\n", run.modeBefore ? "yes" : "no",
           run.modeAfter ? "yes" : "no");
    if (!run.memoryBytes.empty()) Describe("memory", run.memory);
    if (!run.cardBytes.empty()) Describe("card", run.card);
    if (run.frames) printf("viewfinder: %d frames\n", run.frames);
    if (run.propertyAfter) printf("property 0xD00A: %u set to %u\n", run.propertyBefore, run.propertyAfter);
    printf("events:");
    for (uint16_t e : run.events) printf(" 0x%04X", e);
    printf("\n");
    if (rc != PTP_RC_OK) {
        fprintf(stderr, "ptp-client: %s failed: PTP error 0x%04X\n", run.failedStep.c_str(), rc);
        return 1;
    }
    printf("left remote mode\n");
    const bool written = WriteBytes(dir + "/memory.jpg", run.memoryBytes) &&
                         WriteBytes(dir + "/card.jpg", run.cardBytes) && WriteBytes(dir + "/frame.jpg", run.frame);
    return written ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool remote = argc == 3 && strcmp(argv[1], "--remote") == 0;
    if (argc != 1 && argc != 3) {
        fprintf(stderr, "usage: ptp-client [PATH OUTFILE | --remote DIR]\n");
        return 2;
    }
    std::unique_ptr<platform::usb::UsbStack> stack = platform::usb::CreateUsbStack(getenv("SNAPDECK_USB"));
    if (!stack || !stack->open()) {
        fprintf(stderr, "ptp-client: no USB stack\n");
        return 1;
    }
    CameraList cameras;
    SearchCameras(*stack, cameras);
    if (cameras.empty()) {
        fprintf(stderr, "ptp-client: no camera\n");
        return 1;
    }
    UsbLink* link = InitPoseidon(*stack, cameras.front());
    if (!link) {
        fprintf(stderr, "ptp-client: cannot open the camera\n");
        return 1;
    }
    PTPParams params{};
    InitPtpParams(link, &params);
    int status = 0;
    uint16_t rc = ptp_opensession(&params, 1);
    std::vector<ClientObject> objects;
    if (rc == PTP_RC_OK && remote) {
        status = Remote(&params, argv[2]);
    } else if (rc == PTP_RC_OK && (rc = ListObjects(&params, &objects)) == PTP_RC_OK) {
        const ClientObject* found = nullptr;
        for (const ClientObject& o : objects) {
            if (argc == 1)
                printf("0x%08X %10u %s\n", o.handle, o.size, o.path.c_str());
            else if (o.path == argv[1])
                found = &o;
        }
        std::vector<uint8_t> bytes;
        if (argc == 3 && !found) {
            fprintf(stderr, "ptp-client: no object %s\n", argv[1]);
            status = 2;
        } else if (found && (rc = FetchObject(&params, *found, &bytes)) == PTP_RC_OK && !WriteBytes(argv[2], bytes)) {
            status = 2;
        }
    }
    if (rc != PTP_RC_OK) {
        fprintf(stderr, "ptp-client: PTP error 0x%04X\n", rc);
        status = 1;
    }
    ptp_closesession(&params);
    ExitPoseidon(link);
    ptp_free_params(&params);
    return status;
}
