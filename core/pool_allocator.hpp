#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <type_traits>

namespace echolyte::core {

/// An allocator for the nodes of a long-lived container: they come from a pool of the
/// container's own, in chunks of many nodes, instead of one by one from the general heap.
/// Keys that live for minutes among the short-lived allocations of fills and answers would
/// otherwise each keep a page of freed memory resident around them; pooled, they fill whole
/// pages. Freed nodes return to the pool for the container's next ones. The pool is shared by
/// the allocator's copies and rebinds and lives as long as the last of them; a copied container
/// starts a pool of its own. Not synchronised: the container's owner locks.
template <class T>
class PoolAllocator {
  public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    PoolAllocator() : m_pool(std::make_shared<std::pmr::unsynchronized_pool_resource>()) {}
    // Copies only: a moved-from container still frees through its allocator.
    PoolAllocator(const PoolAllocator&) noexcept = default;
    PoolAllocator& operator=(const PoolAllocator&) noexcept = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : m_pool(other.m_pool) {}

    [[nodiscard]] T* allocate(std::size_t n) {
        return static_cast<T*>(m_pool->allocate(n * sizeof(T), alignof(T)));  // NOLINT
    }
    void deallocate(T* p, std::size_t n) noexcept {
        m_pool->deallocate(p, n * sizeof(T), alignof(T));  // NOLINT
    }
    /// A copied container takes a pool of its own.
    [[nodiscard]] PoolAllocator select_on_container_copy_construction() const { return {}; }

    template <class U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return m_pool == other.m_pool;
    }

  private:
    template <class U>
    friend class PoolAllocator;
    std::shared_ptr<std::pmr::unsynchronized_pool_resource> m_pool;
};

}  // namespace echolyte::core
