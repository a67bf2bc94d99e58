// Late binding: creating automation objects by programmatic identifier, the
// per-thread apartment, and the errors of a failing call.
//
// Servers register a factory under a programmatic identifier ("Excel.Application");
// clients test for it with CLSIDFromProgID and create a new object each time with
// CreateOleObject. Objects are called through the Variant that refers to them (see
// rtl/variant.h); their members are found in a table built once per class (see
// automation/dispatch.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/variant.h"

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

// A class identifier: 16 bytes that name a creatable class.
struct TGUID {
    std::array<std::uint8_t, 16> Bytes{};
    bool operator==(const TGUID&) const = default;
};

// A system-level automation failure (no apartment, no such class) with its result code.
class EOleSysError : public Exception {
public:
    EOleSysError(std::string message, HRESULT errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
    HRESULT ErrorCode;
};

// A call that the automation object itself failed; the message is the object's own
// description of what went wrong.
class EOleException : public EOleSysError {
public:
    EOleException(std::string message, HRESULT errorCode = DISP_E_EXCEPTION, std::string source = {})
        : EOleSysError(std::move(message), errorCode), Source(std::move(source))
    {
    }
    std::string Source;  // the server that raised it ("Sheetcast spreadsheet host")
};

// Initialises automation for the calling thread. S_OK the first time, S_FALSE when the
// thread had already done so; each successful call is matched by one CoUninitialize.
HRESULT CoInitialize(void* reserved = nullptr);
void CoUninitialize();
bool IsCoInitialized() noexcept;

using TClassFactory = std::function<DispatchRef()>;

// Makes a class creatable under progId (ASCII case ignored), replacing an earlier
// registration of the same identifier. The class identifier is derived from progId.
void RegisterClassFactory(std::string_view progId, TClassFactory factory);
void UnregisterClassFactory(std::string_view progId);

// S_OK and the class identifier when progId is registered; REGDB_E_CLASSNOTREG otherwise.
HRESULT CLSIDFromProgID(std::string_view progId, TGUID& clsid);

// A new object of the class registered under progId. Raises EOleSysError with
// "CoInitialize has not been called" on a thread without automation, and "Invalid class
// string" for an identifier nobody registered. Errors of the factory pass through.
Variant CreateOleObject(std::string_view progId);
