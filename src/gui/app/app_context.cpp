// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/app_context.h"

#include <cstring>

namespace app {

namespace {
// Set by RunProgram for the program's lifetime, for the one owner of the
// memory pool; windows and the port link are handed what they need instead.
AppContext* g_context = nullptr;

std::pmr::pool_options poolOptions() {
    std::pmr::pool_options o;
    o.largest_required_pool_block = ProgramPool::kThreshold;
    o.max_blocks_per_chunk = 0;
    return o;
}
}  // namespace

ProgramPool::ProgramPool() : m_pool(poolOptions()) {}

void* ProgramPool::do_allocate(size_t bytes, size_t alignment) {
    void* p = m_pool.allocate(bytes, alignment);
    memset(p, 0, bytes);
    return p;
}

void ProgramPool::do_deallocate(void* p, size_t bytes, size_t alignment) { m_pool.deallocate(p, bytes, alignment); }

AppContext* Context() { return g_context; }
void SetContext(AppContext* context) { g_context = context; }

}  // namespace app
