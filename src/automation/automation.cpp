#include "automation/automation.h"

#include <unordered_map>

#include "rtl/text.h"

namespace {

thread_local int tApartmentCount = 0;

struct TRegistration {
    TGUID ClassId;
    TClassFactory Factory;
};

std::unordered_map<std::string, TRegistration, text::TextHash, text::TextEqual>& Registry()
{
    static std::unordered_map<std::string, TRegistration, text::TextHash, text::TextEqual> registry;
    return registry;
}

// A stable class identifier for a programmatic identifier: two rounds of FNV-1a over
// the folded name fill the 16 bytes.
TGUID ClassIdOf(std::string_view progId)
{
    TGUID id;
    std::uint64_t h1 = text::HashText(progId);
    std::uint64_t h2 = h1 * 0x9E3779B97F4A7C15ull ^ progId.size();
    for (int i = 0; i < 8; ++i) {
        id.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h1 >> (8 * i));
        id.Bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(h2 >> (8 * i));
    }
    return id;
}

}  // namespace

HRESULT CoInitialize(void*)
{
    return tApartmentCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (tApartmentCount > 0)
        --tApartmentCount;
}

bool IsCoInitialized() noexcept
{
    return tApartmentCount > 0;
}

void RegisterClassFactory(std::string_view progId, TClassFactory factory)
{
    Registry().insert_or_assign(std::string(progId), TRegistration{ClassIdOf(progId), std::move(factory)});
}

void UnregisterClassFactory(std::string_view progId)
{
    auto& registry = Registry();
    auto it = registry.find(progId);
    if (it != registry.end())
        registry.erase(it);
}

HRESULT CLSIDFromProgID(std::string_view progId, TGUID& clsid)
{
    auto& registry = Registry();
    auto it = registry.find(progId);
    if (it == registry.end())
        return REGDB_E_CLASSNOTREG;
    clsid = it->second.ClassId;
    return S_OK;
}

Variant CreateOleObject(std::string_view progId)
{
    if (!IsCoInitialized())
        throw EOleSysError("CoInitialize has not been called", CO_E_NOTINITIALIZED);
    auto& registry = Registry();
    auto it = registry.find(progId);
    if (it == registry.end())
        throw EOleSysError("Invalid class string", CO_E_CLASSSTRING);
    // Copy the factory: it may register or unregister classes itself.
    TClassFactory factory = it->second.Factory;
    DispatchRef object = factory();
    if (!object)
        throw EOleSysError("The class registered as " + std::string(progId) + " created no object", E_FAIL);
    return Variant(std::move(object));
}
