// ptp-client: lists a camera's objects with the standard's operations and
// fetches one. The camera is the first one SNAPDECK_USB's stack finds.
//
//   ptp-client                 one line per object: handle, size, path
//   ptp-client PATH OUTFILE    writes the object at PATH to OUTFILE
// Exit code 0, 1 when a PTP operation fails, 2 for a usage or file error.

#include <cstdio>
#include <cstdlib>

#include "platform/usb/usb_stack.h"
#include "ptp_client.h"
#include "core/usb/camera_session.h"

int main(int argc, char** argv) {
    if (argc != 1 && argc != 3) {
        fprintf(stderr, "usage: ptp-client [PATH OUTFILE]\n");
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
    if (rc == PTP_RC_OK) rc = ListObjects(&params, &objects);
    if (rc == PTP_RC_OK && argc == 1) {
        for (const ClientObject& o : objects) printf("0x%08X %10u %s\n", o.handle, o.size, o.path.c_str());
    } else if (rc == PTP_RC_OK) {
        const ClientObject* found = nullptr;
        for (const ClientObject& o : objects)
            if (o.path == argv[1]) found = &o;
        std::vector<uint8_t> bytes;
        if (!found) {
            fprintf(stderr, "ptp-client: no object %s\n", argv[1]);
            status = 2;
        } else if ((rc = FetchObject(&params, *found, &bytes)) == PTP_RC_OK) {
            FILE* f = fopen(argv[2], "wb");
            if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) status = 2;
            if (f && fclose(f) != 0) status = 2;
            if (status) fprintf(stderr, "ptp-client: cannot write %s\n", argv[2]);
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
