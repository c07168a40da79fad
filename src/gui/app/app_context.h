// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program-wide record: the one App and the memory pool.

#include <memory_resource>

class App;

namespace app {

// The program memory pool: cleared memory, in puddles of 32768 bytes;
// everything still held is released when the pool goes.
class ProgramPool : public std::pmr::memory_resource {
public:
    static constexpr size_t kPuddleSize = 32768;
    static constexpr size_t kThreshold = 32768;
    ProgramPool();

private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    std::pmr::unsynchronized_pool_resource m_pool;
};

struct AppContext {
    App* application = nullptr;
    ProgramPool pool;
};

// The running program's context; null outside RunProgram.
AppContext* Context();
void SetContext(AppContext* context);

}  // namespace app
