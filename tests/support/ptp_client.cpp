#include "ptp_client.h"

#include <cstdlib>
#include <map>

uint16_t ListObjects(PTPParams* params, std::vector<ClientObject>* objects) {
    objects->clear();
    PTPStorageIDs ids{};
    uint16_t rc = ptp_getstorageids(params, &ids);
    if (rc != PTP_RC_OK) return rc;
    std::map<uint32_t, std::string> paths;  // folder handle to its path
    for (uint32_t s = 0; s < ids.n && rc == PTP_RC_OK; ++s) {
        PTPStorageInfo info{};
        rc = ptp_getstorageinfo(params, ids.Storage[s], &info);
        ptp_free_storageinfo(&info);
        if (rc != PTP_RC_OK) break;
        PTPObjectHandles handles{};
        rc = ptp_getobjecthandles(params, ids.Storage[s], 0, 0, &handles);
        for (uint32_t i = 0; i < handles.n && rc == PTP_RC_OK; ++i) {
            PTPObjectInfo oi{};
            rc = ptp_getobjectinfo(params, handles.Handler[i], &oi);
            if (rc != PTP_RC_OK) break;
            ClientObject o;
            o.handle = handles.Handler[i];
            o.storage = oi.StorageID;
            o.parent = oi.ParentObject;
            o.format = oi.ObjectFormat;
            o.size = oi.ObjectCompressedSize;
            o.width = oi.ImagePixWidth;
            o.height = oi.ImagePixHeight;
            o.name = oi.Filename;
            o.captureDate = oi.CaptureDate;
            ptp_free_objectinfo(&oi);
            // Parents come before their children on such cameras.
            o.path = (o.parent && paths.count(o.parent) ? paths[o.parent] + "/" : std::string()) + o.name;
            if (o.format == 0x3001) paths[o.handle] = o.path;
            objects->push_back(o);
        }
        ptp_free_objecthandles(&handles);
    }
    ptp_free_storageids(&ids);
    return rc;
}

uint16_t FetchObject(PTPParams* params, const ClientObject& object, std::vector<uint8_t>* bytes) {
    bytes->clear();
    unsigned char* data = nullptr;
    uint32_t size = 0;
    const uint16_t rc = ptp_getobject(params, object.handle, &data, &size);
    if (rc == PTP_RC_OK && data) bytes->assign(data, data + size);
    free(data);
    if (rc == PTP_RC_OK && size != object.size) return PTP_ERROR_IO;
    return rc;
}
