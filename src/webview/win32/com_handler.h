#pragma once
// The common part of the web view's COM handler objects: QueryInterface, AddRef and Release
// over an atomic reference count that starts at 1 and deletes the object at 0. A handler's
// table holds exactly the interface's four slots (no virtual destructor is added).

#include <windows.h>

#include <atomic>

namespace kestrova {

template <typename Derived, typename Interface, const IID& kInterfaceId>
class ComHandler : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, kInterfaceId)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return references.fetch_add(1) + 1; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = references.fetch_sub(1) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ComHandler() = default;
    ~ComHandler() = default;

private:
    std::atomic<ULONG> references{1};
};

}  // namespace kestrova
