// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pictures on the camera's storage, as PTP objects: a DCIM folder tree
// per storage, pre-loaded pictures and captured ones. Not thread-safe (the
// camera's mutex covers it).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vcam {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr uint16_t kFormatAssociation = 0x3001;
inline constexpr uint16_t kFormatExifJpeg = 0x3801;
inline constexpr uint32_t kAllStorages = 0xFFFFFFFF;
inline constexpr uint32_t kRootParent = 0xFFFFFFFF;

struct StoredObject {
    uint32_t handle = 0;
    uint32_t storage = 0;
    uint16_t format = kFormatExifJpeg;
    uint32_t parent = 0;  // 0: in the storage's root
    std::string name;     // 8.3, as the camera's file system has it
    Bytes bytes;          // null for a folder
    Bytes thumb;
    uint32_t width = 0, height = 0;
    uint32_t thumbWidth = 0, thumbHeight = 0;
    std::string captureDate;  // "YYYYMMDDThhmmss"
    bool folder() const { return format == kFormatAssociation; }
    size_t size() const { return bytes ? bytes->size() : 0; }
};

class ObjectStore {
public:
    // Storage ids of the camera's storages, 1-based index in the high half.
    static uint32_t StorageId(int index) { return static_cast<uint32_t>(index) << 16 | 1; }

    ObjectStore(int storage_count, uint64_t capacity);

    bool validStorage(uint32_t id) const;
    uint64_t capacity() const { return m_capacity; }
    uint64_t used(uint32_t storage) const;
    uint64_t freeSpace(uint32_t storage) const { return m_capacity - std::min(m_capacity, used(storage)); }

    // A new handle, never 0 and never one in use.
    uint32_t newHandle();
    // Stores a picture as the next IMG_nnnn.JPG in the storage's DCIM/100CANON
    // (made when missing). False when the storage is unknown or too full.
    bool addPicture(StoredObject picture);
    const StoredObject* find(uint32_t handle) const;
    // The handles the standard's filters select: storage (kAllStorages for
    // all), format (0 for all) and parent (0 for all, kRootParent for the
    // root only, else the folder's handle). The caller checks the filters.
    std::vector<uint32_t> select(uint32_t storage, uint16_t format, uint32_t parent) const;
    // Removes the object, a folder with everything in it.
    void remove(uint32_t handle);

private:
    uint32_t folder(uint32_t storage, uint32_t parent, const std::string& name);

    int m_storages;
    uint64_t m_capacity;
    uint32_t m_nextHandle = 1;
    uint32_t m_nextNumber = 1;  // file numbers run on, as on a card
    std::vector<StoredObject> m_objects;
};

// Width and height from a JPEG's frame header; nullopt when there is none.
std::optional<std::pair<uint32_t, uint32_t>> JpegDimensions(const std::vector<uint8_t>& jpeg);

}  // namespace vcam
