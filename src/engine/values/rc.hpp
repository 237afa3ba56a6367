#pragma once
// Intrusive reference counting for immutable shared payloads.
#include <atomic>
#include <cstdint>
#include <utility>

namespace yolt {

class RcObject {
public:
    RcObject() = default;
    RcObject(const RcObject&) : m_refs(1) {}
    RcObject& operator=(const RcObject&) { return *this; }
    virtual ~RcObject() = default;

    void retain() const { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release() const {
        // The only reference cannot be copied by anyone else meanwhile, so it is dropped
        // without the read-modify-write.
        if (m_refs.load(std::memory_order_acquire) == 1 || m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // True when the caller holds the only reference, so a builder may reuse the storage.
    bool unique() const { return m_refs.load(std::memory_order_acquire) == 1; }

private:
    mutable std::atomic<uint32_t> m_refs{1};
};

// A counted pointer to an RcObject subclass; `Rc<T>::make` allocates with one reference.
template <class T>
class Rc {
public:
    Rc() = default;
    Rc(std::nullptr_t) {}
    // Adopts a fresh object (reference count 1).
    static Rc adopt(T* object) { Rc r; r.m_ptr = object; return r; }
    template <class... Args>
    static Rc make(Args&&... args) { return adopt(new T(std::forward<Args>(args)...)); }
    // Shares an object already owned elsewhere.
    static Rc share(const T* object) {
        Rc r;
        r.m_ptr = const_cast<T*>(object);
        if (object) object->retain();
        return r;
    }

    Rc(const Rc& other) : m_ptr(other.m_ptr) { if (m_ptr) m_ptr->retain(); }
    Rc(Rc&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <class U>
    Rc(const Rc<U>& other) : m_ptr(other.get()) { if (m_ptr) m_ptr->retain(); }
    Rc& operator=(Rc other) noexcept { std::swap(m_ptr, other.m_ptr); return *this; }
    ~Rc() { if (m_ptr) m_ptr->release(); }

    T* get() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    bool unique() const { return m_ptr && m_ptr->unique(); }
    // Gives up ownership without releasing.
    T* leak() { return std::exchange(m_ptr, nullptr); }

private:
    T* m_ptr = nullptr;
};

}  // namespace yolt
