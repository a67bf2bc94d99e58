// TAutoObject: the base of in-process automation objects whose members are found by
// name in a table built once per class.
//
//     class TApplicationObject : public TAutoObject<TApplicationObject> {
//     public:
//         static void DeclareMembers(TDispatchTable<TApplicationObject>& t)
//         {
//             t.Property("Visible",
//                        [](TApplicationObject& a, TArgs) -> Variant { return a.FVisible; },
//                        [](TApplicationObject& a, TArgs, const Variant& v) { a.FVisible = v.AsBoolean(); });
//             t.Method("Quit", 0, 0, [](TApplicationObject& a, TArgs) -> Variant { ...; return {}; });
//         }
//     };
//
// A call costs one hashed lookup of the name (ASCII case ignored), or one comparison when
// it names the member that was called last, and no allocation.
// An unknown name, a wrong number of arguments, a write to a read-only property and a
// conversion error in an argument raise EOleException with a description that names
// the member; errors the member raises itself pass through unchanged when they are
// EOleException, and become one (with their message) otherwise.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "automation/automation.h"
#include "rtl/text.h"
#include "rtl/variant.h"

using TArgs = std::span<const Variant>;

template <class T>
class TDispatchTable {
public:
    using Getter = Variant (*)(T&, TArgs);
    using Setter = void (*)(T&, TArgs, const Variant&);
    using Caller = Variant (*)(T&, TArgs);

    struct TMember {
        std::string Name;
        int MinArgs = 0;  // the arguments of a read or call; a write takes one value more
        int MaxArgs = 0;
        Getter Get = nullptr;
        Setter Put = nullptr;
        Caller Call = nullptr;
    };

    // A property read with no arguments, and optionally written.
    TDispatchTable& Property(std::string name, Getter get, Setter put = nullptr)
    {
        return Add(std::move(name), 0, 0, get, put, nullptr);
    }
    // A property read (and optionally written) with minArgs to maxArgs index arguments.
    TDispatchTable& IndexedProperty(std::string name, int minArgs, int maxArgs, Getter get, Setter put = nullptr)
    {
        return Add(std::move(name), minArgs, maxArgs, get, put, nullptr);
    }
    TDispatchTable& Method(std::string name, int minArgs, int maxArgs, Caller call)
    {
        return Add(std::move(name), minArgs, maxArgs, nullptr, nullptr, call);
    }

    const TMember* Find(std::string_view name) const noexcept
    {
        auto it = FMembers.find(name);
        return it == FMembers.end() ? nullptr : &it->second;
    }

private:
    TDispatchTable& Add(std::string name, int minArgs, int maxArgs, Getter get, Setter put, Caller call)
    {
        TMember member{name, minArgs, maxArgs, get, put, call};
        FMembers.insert_or_assign(std::move(name), std::move(member));
        return *this;
    }

    std::unordered_map<std::string, TMember, text::TextHash, text::TextEqual> FMembers;
};

// Raises the automation error of a member: "<Class>.<Member>: <what went wrong>".
[[noreturn]] void RaiseMemberError(std::string_view className, std::string_view member, std::string_view what,
                                   HRESULT code);

template <class T>
class TAutoObject : public IDispatch {
public:
    Variant Invoke(std::string_view member, TInvokeKind kind, std::span<const Variant> args) override
    {
        static const TDispatchTable<T> table = [] {
            TDispatchTable<T> t;
            T::DeclareMembers(t);
            return t;
        }();
        // Calls come in runs of one member (a row inserted a million times): the member this
        // thread found last is tried first, for one comparison of names instead of a lookup.
        static thread_local const typename TDispatchTable<T>::TMember* last = nullptr;
        const auto* m = last != nullptr && text::SameText(last->Name, member) ? last : table.Find(member);
        if (m == nullptr)
            RaiseMemberError(T::AutomationClassName(), member, "unknown member name", DISP_E_UNKNOWNNAME);
        last = m;
        T& self = static_cast<T&>(*this);
        try {
            switch (kind) {
            case TInvokeKind::PropertyPut:
                if (m->Put == nullptr)
                    RaiseMemberError(T::AutomationClassName(), m->Name, "the property cannot be written",
                                     DISP_E_MEMBERNOTFOUND);
                CheckCount(*m, static_cast<int>(args.size()) - 1);
                m->Put(self, args.first(args.size() - 1), args.back());
                return {};
            case TInvokeKind::Method:
            case TInvokeKind::PropertyGet:
            case TInvokeKind::CallOrGet:
                CheckCount(*m, static_cast<int>(args.size()));
                if (m->Call != nullptr && (kind != TInvokeKind::PropertyGet || m->Get == nullptr))
                    return m->Call(self, args);
                if (m->Get != nullptr)
                    return m->Get(self, args);
                RaiseMemberError(T::AutomationClassName(), m->Name, "the property cannot be read",
                                 DISP_E_MEMBERNOTFOUND);
            }
        } catch (const EOleException&) {
            throw;
        } catch (const Exception& e) {
            RaiseMemberError(T::AutomationClassName(), m->Name, e.Message, DISP_E_EXCEPTION);
        }
        return {};
    }

private:
    static void CheckCount(const typename TDispatchTable<T>::TMember& m, int count)
    {
        if (count < m.MinArgs || count > m.MaxArgs)
            RaiseMemberError(T::AutomationClassName(), m.Name,
                             "invalid number of parameters (" + std::to_string(count) + " given, " +
                                 (m.MinArgs == m.MaxArgs ? std::to_string(m.MinArgs)
                                                         : std::to_string(m.MinArgs) + " to " + std::to_string(m.MaxArgs)) +
                                 " expected)",
                             DISP_E_BADPARAMCOUNT);
    }
};
