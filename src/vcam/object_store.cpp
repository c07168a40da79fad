// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcam/object_store.h"

#include <algorithm>
#include <cstdio>

namespace vcam {

// Keeps files and folders in one flat vector, where an entry's parent handle is its only link to
// its folder, so lookups, listings and space sums scan the whole list. addPicture ties the parts
// together: it checks the storage and its free space, finds or makes the two folders, then names
// the picture and settles its handle. A pointer from find points into the vector, so use it before
// the next add or remove. JpegDimensions touches no store and just walks a JPEG's segments.
ObjectStore::ObjectStore(int storage_count, uint64_t capacity)
    : m_storages(std::max(storage_count, 0)), m_capacity(capacity) {}

bool ObjectStore::validStorage(uint32_t id) const {
    const uint32_t index = id >> 16;
    return (id & 0xFFFF) == 1 && index >= 1 && index <= static_cast<uint32_t>(m_storages);
}

uint64_t ObjectStore::used(uint32_t storage) const {
    uint64_t n = 0;
    for (const auto& o : m_objects)
        if (o.storage == storage) n += o.size();
    return n;
}

uint32_t ObjectStore::newHandle() {
    for (;;) {
        const uint32_t h = m_nextHandle++;
        // After 0xFFFFFFFE the counter goes back to 1, as 0 and 0xFFFFFFFF mean "no folder" and
        // "root" in parent filters.
        if (m_nextHandle == 0 || m_nextHandle == kRootParent) m_nextHandle = 1;
        if (h != 0 && h != kRootParent && !find(h)) return h;
    }
}

uint32_t ObjectStore::folder(uint32_t storage, uint32_t parent, const std::string& name) {
    for (const auto& o : m_objects)
        if (o.storage == storage && o.parent == parent && o.folder() && o.name == name) return o.handle;
    StoredObject f;
    f.handle = newHandle();
    f.storage = storage;
    f.format = kFormatAssociation;
    f.parent = parent;
    f.name = name;
    m_objects.push_back(std::move(f));
    return m_objects.back().handle;
}

bool ObjectStore::addPicture(StoredObject picture) {
    // Refused before any folder is made, so a failed add leaves the store unchanged.
    if (!validStorage(picture.storage) || picture.size() > freeSpace(picture.storage)) return false;
    const uint32_t dcim = folder(picture.storage, 0, "DCIM");
    picture.parent = folder(picture.storage, dcim, "100CANON");
    char name[16];
    snprintf(name, sizeof name, "IMG_%04u.JPG", m_nextNumber);
    // 9999 % 9999 + 1 is 1, so IMG_9999 is followed by IMG_0001.
    m_nextNumber = m_nextNumber % 9999 + 1;
    picture.name = name;
    // A free, non-zero handle chosen by the caller is kept; capture relies on this.
    if (picture.handle == 0 || find(picture.handle)) picture.handle = newHandle();
    m_objects.push_back(std::move(picture));
    return true;
}

const StoredObject* ObjectStore::find(uint32_t handle) const {
    for (const auto& o : m_objects)
        if (o.handle == handle) return &o;
    return nullptr;
}

std::vector<uint32_t> ObjectStore::select(uint32_t storage, uint16_t format, uint32_t parent) const {
    std::vector<uint32_t> out;
    for (const auto& o : m_objects) {
        if (storage != kAllStorages && o.storage != storage) continue;
        if (format != 0 && o.format != format) continue;
        if (parent == kRootParent ? o.parent != 0 : parent != 0 && o.parent != parent) continue;
        out.push_back(o.handle);
    }
    return out;
}

void ObjectStore::remove(uint32_t handle) {
    std::vector<uint32_t> gone{handle};
    // gone grows during the walk, so folders inside folders are followed too; an index survives
    // the reallocation that would break an iterator.
    for (size_t i = 0; i < gone.size(); ++i)
        for (const auto& o : m_objects)
            if (o.parent == gone[i]) gone.push_back(o.handle);
    std::erase_if(m_objects,
                  [&](const StoredObject& o) { return std::find(gone.begin(), gone.end(), o.handle) != gone.end(); });
}

std::optional<std::pair<uint32_t, uint32_t>> JpegDimensions(const std::vector<uint8_t>& j) {
    size_t pos = 2;
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return std::nullopt;
    while (pos + 4 <= j.size() && j[pos] == 0xFF) {
        const uint8_t marker = j[pos + 1];
        const size_t len = static_cast<size_t>(j[pos + 2]) << 8 | j[pos + 3];
        if (len < 2) return std::nullopt;
        // C4, C8 and CC lie in the frame header range but start no frame.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (len < 7 || pos + 9 > j.size()) return std::nullopt;
            // Height is stored first: 01 E0 02 80 gives 640 x 480.
            return std::pair<uint32_t, uint32_t>(j[pos + 7] << 8 | j[pos + 8], j[pos + 5] << 8 | j[pos + 6]);
        }
        if (marker == 0xDA) return std::nullopt;
        pos += 2 + len;
    }
    return std::nullopt;
}

}  // namespace vcam
