#pragma once
// The library's counted pointer. Holders share one count; the last one deletes the object through the
// deleter it was created with.

#include <cstddef>
#include <memory>
#include <utility>

namespace ext {

// Deletes through the static type, refusing incomplete types at compile time.
template <class T>
struct checked_deleter {
    void operator()(T* p) const noexcept {
        static_assert(sizeof(T) > 0, "checked_deleter needs a complete type");
        delete p;
    }
};

namespace detail {

// The shared count block: owns the pointer and its deleter, runs the deleter once when it goes.
template <class P, class D>
class counted_base_impl {
public:
    counted_base_impl(P p, D d) : ptr(p), del(std::move(d)) {}
    ~counted_base_impl() { del(ptr); }
    counted_base_impl(const counted_base_impl&) = delete;
    counted_base_impl& operator=(const counted_base_impl&) = delete;
    P get() const noexcept { return ptr; }

private:
    P ptr;
    D del;
};

}  // namespace detail

template <class T, class D = checked_deleter<T>>
class shared_ptr {
public:
    shared_ptr() noexcept = default;
    explicit shared_ptr(T* p, D d = D()) {
        if (p != nullptr) {
            try {
                block = std::make_shared<detail::counted_base_impl<T*, D>>(p, d);
            } catch (...) {
                d(p);
                throw;
            }
        }
    }
    template <class U>
    explicit shared_ptr(std::unique_ptr<U> p) : shared_ptr(p.release()) {}

    T* get() const noexcept { return block ? block->get() : nullptr; }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    long use_count() const noexcept { return block.use_count(); }
    void reset() noexcept { block.reset(); }

private:
    std::shared_ptr<detail::counted_base_impl<T*, D>> block;
};

}  // namespace ext
