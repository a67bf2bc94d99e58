/*
 * Turns the text description of a window into live components in two stages. TParser reads the
 * text into a tree of TDescriptionObject without looking at any class, and TReader walks that
 * tree, creating components and setting their published properties through RTTI. Parsed trees are
 * kept by class name in a registry that FindDescription fills from the program's resources on its
 * first call. Two more registries hold the adapters for collections and the readers for binary
 * data, which must be registered before a description that uses them is read. Both stages report
 * problems as EReadError with the source and line.
 */
#include "ui/description.h"

#include <QDir>
#include <QFile>

#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include "ui/forms.h"

namespace {

// ---------------------------------------------------------------------------
// Parsing

class TParser {
public:
    // Both arguments are kept by reference, not copied, so the text and the source name must
    // outlive the parser. ParseDescription uses it as a temporary within one expression, which
    // meets this.
    TParser(std::string_view text, const std::string& source) : FText(text), FSource(source) {}

    TDescriptionObject ParseRoot()
    {
        SkipBlank();
        TDescriptionObject root = ParseObject();
        SkipBlank();
        if (FPos < FText.size())
            Fail("text after the last \"end\"");
        return root;
    }

private:
    // FLine is the line reached so far, so the message points at where parsing stopped, which may
    // be below the start of the faulty construct.
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw EReadError("Error reading " + FSource + " line " + std::to_string(FLine) + ": " + what);
    }

    // Commas count as blanks, so "[a, b]" and "[a b]" read the same and a stray comma between
    // properties is ignored. Newlines must be consumed here, not skipped in bulk, because this is
    // where FLine advances outside binary data.
    void SkipBlank()
    {
        while (FPos < FText.size()) {
            const char c = FText[FPos];
            if (c == '\n') {
                ++FLine;
                ++FPos;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
                ++FPos;
            } else if (c == '#') {
                // Stops on the newline without consuming it, so that the outer loop counts the
                // line.
                while (FPos < FText.size() && FText[FPos] != '\n')
                    ++FPos;
            } else {
                break;
            }
        }
    }

    static bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

    bool AtIdent() const { return FPos < FText.size() && IsIdentStart(FText[FPos]); }

    // A name, or a dotted path of names when dotted is true.
    std::string Ident(bool dotted = false)
    {
        SkipBlank();
        if (!AtIdent())
            Fail("a name was expected");
        const std::size_t start = FPos;
        // A dot is taken only when a name follows it: "Title.Caption" is read whole, while in
        // "Title." the dot stays behind and the caller fails on it.
        while (FPos < FText.size() &&
               (IsIdentChar(FText[FPos]) ||
                (dotted && FText[FPos] == '.' && FPos + 1 < FText.size() && IsIdentStart(FText[FPos + 1]))))
            ++FPos;
        return std::string(FText.substr(start, FPos - start));
    }

    void Expect(char c)
    {
        SkipBlank();
        if (FPos >= FText.size() || FText[FPos] != c)
            Fail(std::string("\"") + c + "\" was expected");
        ++FPos;
    }

    // Skips blanks even when the answer is false, but leaves the character itself for the caller
    // to consume. At the end of the text it is false, so the list loops in ParseValue go on to
    // read an element, which then fails instead of looping forever.
    bool Peek(char c)
    {
        SkipBlank();
        return FPos < FText.size() && FText[FPos] == c;
    }

    // Matches whole words only: "end" is found in "end" but not in "endless", so names may begin
    // with a keyword. The case must match. At the end of the text substr gives an empty view and
    // the result is false.
    bool PeekWord(std::string_view word)
    {
        SkipBlank();
        if (FText.substr(FPos, word.size()) != word)
            return false;
        const std::size_t after = FPos + word.size();
        return after >= FText.size() || !IsIdentChar(FText[after]);
    }

    TDescriptionObject ParseObject()
    {
        if (!PeekWord("object"))
            Fail("\"object\" was expected");
        FPos += 6;
        TDescriptionObject object;
        // Taken before Ident skips further blanks, so it is the line of the word "object" even if
        // the name stands on a later one.
        object.Line = FLine;
        object.Name = Ident();
        Expect(':');
        object.ClassName = Ident();
        while (true) {
            SkipBlank();
            if (FPos >= FText.size())
                Fail("\"end\" of " + object.Name + " is missing");
            if (PeekWord("end")) {
                FPos += 3;
                return object;
            }
            // Properties and nested objects may be mixed in the text but land in separate lists,
            // so their relative order is lost; TReader sets an object's properties before it
            // creates the children. Nesting recurses once per level.
            if (PeekWord("object"))
                object.Children.push_back(ParseObject());
            else
                object.Properties.push_back(ParseProperty());
        }
    }

    TDescriptionProperty ParseProperty()
    {
        TDescriptionProperty property;
        // The callers have just used PeekWord, which skipped the blanks, so FLine is already the
        // line of the property's name.
        property.Line = FLine;
        property.Name = Ident(true);
        Expect('=');
        property.Value = ParseValue();
        return property;
    }

    std::string ParseString()
    {
        Expect('"');
        std::string value;
        while (true) {
            // A text may not run over a line end; a line break inside it is written as \n. That is
            // also why this loop has no need to count lines.
            if (FPos >= FText.size() || FText[FPos] == '\n')
                Fail("a text has no closing quote");
            const char c = FText[FPos++];
            if (c == '"')
                return value;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (FPos >= FText.size())
                Fail("a text has no closing quote");
            const char e = FText[FPos++];
            switch (e) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case '"': value += '"'; break;
            case '\\': value += '\\'; break;
            default: Fail(std::string("unknown escape \\") + e);
            }
        }
    }

    // The first character alone decides the kind of value. Nothing is checked against the
    // property's type here, since the parser does not know the class; TReader.SetValue does that.
    TDescriptionValue ParseValue()
    {
        SkipBlank();
        if (FPos >= FText.size())
            Fail("a value was expected");
        TDescriptionValue value;
        const char c = FText[FPos];
        if (c == '"') {
            value.Kind = TDescriptionValue::String;
            value.Text = ParseString();
        } else if (c == '-' || (c >= '0' && c <= '9') || c == '$') {
            ParseNumber(value);
        } else if (c == '[') {
            ++FPos;
            value.Kind = TDescriptionValue::Set;
            while (!Peek(']'))
                value.Items.push_back(Ident());
            ++FPos;
        } else if (c == '(') {
            ++FPos;
            value.Kind = TDescriptionValue::StringList;
            while (!Peek(')'))
                value.Items.push_back(ParseString());
            ++FPos;
        } else if (c == '<') {
            ++FPos;
            value.Kind = TDescriptionValue::Collection;
            while (!Peek('>')) {
                if (!PeekWord("item"))
                    Fail("\"item\" was expected");
                FPos += 4;
                TDescriptionObject item;
                item.Line = FLine;
                // PeekWord is false at the end of the text as well, so the check inside the loop
                // is what ends it when the closing word is missing.
                while (!PeekWord("end")) {
                    if (FPos >= FText.size())
                        Fail("\"end\" of an item is missing");
                    item.Properties.push_back(ParseProperty());
                }
                FPos += 3;
                value.CollectionItems.push_back(std::move(item));
            }
            ++FPos;
        } else if (c == '{') {
            ++FPos;
            value.Kind = TDescriptionValue::Binary;
            ParseBinary(value.Bytes);
        } else if (IsIdentStart(c)) {
            value.Kind = TDescriptionValue::Identifier;
            value.Text = Ident();
        } else {
            Fail(std::string("a value cannot start with \"") + c + "\"");
        }
        return value;
    }

    // Reads "$" and hexadecimal digits, or a decimal number with an optional minus sign. The
    // caller guarantees that the first character is a digit, "-" or "$", so FText[FPos - 1] below
    // always exists.
    void ParseNumber(TDescriptionValue& value)
    {
        std::size_t start = FPos;
        if (FText[FPos] == '$') {
            ++FPos;
            start = FPos;
            while (FPos < FText.size() && std::isxdigit(static_cast<unsigned char>(FText[FPos])))
                ++FPos;
            std::uint64_t bits = 0;
            const auto [end, ec] = std::from_chars(FText.data() + start, FText.data() + FPos, bits, 16);
            // A lone "$" fails because from_chars finds no digits. The length test also turns away
            // more than 16 digits when leading zeros would let the value itself fit.
            if (ec != std::errc() || end != FText.data() + FPos || FPos - start > 16)
                Fail("a hexadecimal number was expected");
            // The number of digits written picks the width, not the size of the value: $FFFFFFFF
            // has 8 digits and becomes -1, while $0FFFFFFFF has 9 and becomes 4294967295.
            value.Kind = TDescriptionValue::Integer;
            // $FF00000F and the like are 32-bit values: colours read as signed integers.
            value.Number = FPos - start <= 8 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(bits))
                                              : static_cast<std::int64_t>(bits);
            return;
        }
        if (FText[FPos] == '-')
            ++FPos;
        bool isFloat = false;
        // Collects the characters loosely and leaves the judging to from_chars: "1.2.3" and "1e"
        // are gathered whole, then refused because the conversion stops before the last character.
        // A sign is taken only straight after an exponent letter.
        while (FPos < FText.size()) {
            const char d = FText[FPos];
            if (d >= '0' && d <= '9') {
                ++FPos;
            } else if (d == '.' || d == 'e' || d == 'E' ||
                       ((d == '+' || d == '-') && (FText[FPos - 1] == 'e' || FText[FPos - 1] == 'E'))) {
                isFloat = true;
                ++FPos;
            } else {
                break;
            }
        }
        const char* first = FText.data() + start;
        const char* last = FText.data() + FPos;
        if (isFloat) {
            // Converted just to check the text. The value keeps the text itself, and SetValue
            // converts it again when the property is a floating-point one.
            double d = 0;
            const auto [end, ec] = std::from_chars(first, last, d);
            if (ec != std::errc() || end != last)
                Fail("\"" + std::string(first, last) + "\" is not a number");
            value.Kind = TDescriptionValue::Float;
            value.Text = std::string(first, last);
            return;
        }
        // A whole number too large for 64 bits is refused here through ec, not wrapped.
        const auto [end, ec] = std::from_chars(first, last, value.Number);
        if (ec != std::errc() || end != last)
            Fail("\"" + std::string(first, last) + "\" is not a number");
        value.Kind = TDescriptionValue::Integer;
    }

    // Called with the opening brace already consumed; consumes the closing one. It handles blanks
    // and counts lines itself, so "#" and commas are errors inside the braces.
    void ParseBinary(std::string& bytes)
    {
        // The high digit waiting for its partner, or -1 between bytes. The two may be apart or on
        // different lines: "4" then "1" gives 4 * 16 + 1 = 65, the byte "A".
        int pending = -1;
        while (true) {
            if (FPos >= FText.size())
                Fail("binary data has no closing \"}\"");
            const char c = FText[FPos++];
            if (c == '}')
                break;
            if (c == '\n') {
                ++FLine;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r')
                continue;
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                Fail(std::string("\"") + c + "\" is not a hexadecimal digit");
            if (pending < 0) {
                pending = digit;
            } else {
                bytes += static_cast<char>(pending * 16 + digit);
                pending = -1;
            }
        }
        if (pending >= 0)
            Fail("binary data has an odd number of digits");
    }

    std::string_view FText;
    const std::string& FSource;
    std::size_t FPos = 0;
    int FLine = 1;
};

// ---------------------------------------------------------------------------
// Registries

struct TDescriptions {
    std::unordered_map<std::string, TDescriptionObject, text::TextHash, text::TextEqual> ByClass;
    bool ResourcesRead = false;
};

// A static inside the function is built on the first call, so descriptions can be registered from
// other files' static initializers whatever order those run in. The two registries below work the
// same way.
TDescriptions& Descriptions()
{
    static TDescriptions descriptions;
    return descriptions;
}

// Registers each readable file under :/forms. The flag is set before the loop, so the folder is
// walked once. Files come in name order and a later registration replaces an earlier one, so of
// two files describing the same class the last by name wins.
void ReadCompiledDescriptions()
{
    TDescriptions& all = Descriptions();
    if (all.ResourcesRead)
        return;
    all.ResourcesRead = true;
    const QDir folder(QStringLiteral(":/forms"));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        RegisterDescription(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                            name.toStdString());
    }
}

std::vector<std::pair<const TRttiInstanceType*, TCollectionAdapter>>& CollectionClasses()
{
    static std::vector<std::pair<const TRttiInstanceType*, TCollectionAdapter>> classes;
    return classes;
}

// Binary data goes to a reader found by class and name instead of to an RTTI property, so Name
// need not be a published property of Class.
struct TBinaryProperty {
    const TRttiInstanceType* Class;
    std::string Name;
    TBinaryPropertyReader Reader;
};

std::vector<TBinaryProperty>& BinaryProperties()
{
    static std::vector<TBinaryProperty> properties;
    return properties;
}

// ---------------------------------------------------------------------------
// Reading

bool IsScaled(std::string_view name)
{
    // SetValue passes the last name of a dotted path, so these names are scaled in nested objects
    // and collection items too, not just on controls.
    for (std::string_view scaled : {"Left", "Top", "Width", "Height", "ClientWidth", "ClientHeight"})
        if (text::SameText(name, scaled))
            return true;
    return false;
}

// Constants that integer properties accept by name besides colours.
bool IntegerConstant(std::string_view name, std::int64_t& value)
{
    if (text::SameText(name, "DEFAULT_CHARSET")) {
        value = DEFAULT_CHARSET;
        return true;
    }
    if (text::SameText(name, "ANSI_CHARSET")) {
        value = ANSI_CHARSET;
        return true;
    }
    return false;
}

// Applies one parsed description to an existing root object. References to components by name are
// collected while the tree is walked and resolved at the end, so an instance serves for a single
// Read.
class TReader {
public:
    TReader(TComponent& root, const std::string& source, double scale) : FRoot(root), FSource(source), FScale(scale)
    {
    }

    void Read(const TDescriptionObject& description)
    {
        // The root already exists, so its class must be exactly the described one; a description
        // of an ancestor class is refused.
        if (description.ClassName != FRoot.ClassName())
            Fail(description.Line, "the description is of " + description.ClassName + ", the object is a " +
                                       FRoot.ClassName());
        Guard(description.Line, [&] { FRoot.SetName(description.Name); });
        auto* container = dynamic_cast<TWinControl*>(&FRoot);
        for (const auto& property : description.Properties)
            SetProperty(FRoot, property);
        for (const auto& child : description.Children)
            ReadChild(child, container);
        // Must come after all children exist: a property may name a component that is described
        // further down.
        for (const auto& fixup : FFixups)
            ResolveFixup(fixup);
    }

private:
    // A property waiting for the component it names. Instance is a plain pointer, so the object
    // must stay alive until Read has resolved the list.
    struct TFixup {
        TObject* Instance;
        const TRttiProperty* Property;
        std::string Name;
        int Line;
    };

    [[noreturn]] void Fail(int line, const std::string& what) const
    {
        throw EReadError("Error reading " + FSource + " line " + std::to_string(line) + ": " + what);
    }

    // Runs f and gives an Exception from a setter or constructor the source and line of the
    // description. An EReadError passes unchanged, so a message from Fail is not wrapped a second
    // time.
    template <class F>
    void Guard(int line, F&& f) const
    {
        try {
            f();
        } catch (const EReadError&) {
            throw;
        } catch (const Exception& e) {
            Fail(line, e.Message);
        }
    }

    void ReadChild(const TDescriptionObject& description, TWinControl* container)
    {
        const TRttiInstanceType* type = FindClass(description.ClassName);
        if (type == nullptr)
            Fail(description.Line, "class " + description.ClassName + " not found");
        if (!type->Creator())
            Fail(description.Line, "class " + description.ClassName + " cannot be created by name");
        // Every component belongs to the root, whatever control it sits in.
        TComponent* component = type->Creator()(&FRoot);
        // The name is set before ComponentRead, so the form gets a component that is already named
        // but has neither its parent nor its described properties yet.
        Guard(description.Line, [&] { component->SetName(description.Name); });
        if (auto* form = dynamic_cast<TForm*>(&FRoot))
            Guard(description.Line, [&] { form->ComponentRead(*component); });
        auto* control = dynamic_cast<TControl*>(component);
        // The parent is set before the properties, so their setters run on a control that is
        // already in its container. Components that are not controls skip this.
        if (control != nullptr && container != nullptr)
            control->SetParent(container);
        for (const auto& property : description.Properties)
            SetProperty(*component, property);
        auto* inner = dynamic_cast<TWinControl*>(component);
        // A child that cannot hold controls passes on the container it sits in, so controls nested
        // under a non-visual component still get a parent.
        for (const auto& child : description.Children)
            ReadChild(child, inner != nullptr ? inner : container);
    }

    static std::vector<std::string> SplitPath(const std::string& path)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = path.find('.', start);
            parts.push_back(path.substr(start, dot - start));
            if (dot == std::string::npos)
                return parts;
            start = dot + 1;
        }
    }

    // Follows all names but the last through object properties, then sets the last one.
    // "Title.Caption" fetches the object held by Title and sets Caption on it; a null object on
    // the way is an error, since nothing is created here.
    void SetProperty(TObject& instance, const TDescriptionProperty& property)
    {
        const std::vector<std::string> path = SplitPath(property.Name);
        TObject* target = &instance;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const TRttiProperty* p = target->ClassType().GetProperty(path[i]);
            if (p == nullptr || p->PropertyType()->TypeKind() != tkClass)
                Fail(property.Line, target->ClassName() + " has no object property " + path[i]);
            TObject* inner = nullptr;
            Guard(property.Line, [&] { inner = p->GetValue(*target).AsObject(); });
            if (inner == nullptr)
                Fail(property.Line, "the property " + path[i] + " of " + target->ClassName() + " holds no object");
            target = inner;
        }
        SetValue(*target, path.back(), property.Value, property.Line);
    }

    void SetValue(TObject& target, const std::string& name, const TDescriptionValue& value, int line)
    {
        // May be null up to the check after the binary branch, because binary data is matched by
        // registered name alone. The first matching reader is used.
        const TRttiProperty* p = target.ClassType().GetProperty(name);
        if (value.Kind == TDescriptionValue::Binary) {
            for (const auto& binary : BinaryProperties())
                if (target.ClassType().InheritsFrom(*binary.Class) && text::SameText(binary.Name, name)) {
                    Guard(line, [&] { binary.Reader(target, value.Bytes); });
                    return;
                }
            Fail(line, target.ClassName() + " takes no binary data " + name);
        }
        if (p == nullptr)
            Fail(line, target.ClassName() + " has no property " + name);
        if (p->Visibility() != TMemberVisibility::mvPublished)
            Fail(line, "the property " + name + " of " + target.ClassName() + " is not published");
        const TRttiType& type = *p->PropertyType();
        // Fail throws, so execution never passes a call to this, though the compiler cannot tell
        // that from the lambda's type.
        auto mismatch = [&]() { Fail(line, "the value of " + name + " does not fit its type " + std::string(type.Name())); };

        switch (type.TypeKind()) {
        case tkClass: {
            // A name stands for a component that may not exist yet, so it is put off to
            // ResolveFixup; "nil" needs no lookup and is set at once.
            if (value.Kind == TDescriptionValue::Identifier) {
                if (text::SameText(value.Text, "nil"))
                    Guard(line, [&] { p->SetValue(target, TValue::From<TObject*>(nullptr)); });
                else
                    FFixups.push_back({&target, p, value.Text, line});
                return;
            }
            // Lists and collections change the object the property already holds; the property
            // itself is never assigned.
            TObject* object = nullptr;
            Guard(line, [&] { object = p->GetValue(target).AsObject(); });
            if (object == nullptr)
                Fail(line, "the property " + name + " of " + target.ClassName() + " holds no object");
            if (value.Kind == TDescriptionValue::StringList) {
                auto* strings = dynamic_cast<TStrings*>(object);
                if (strings == nullptr)
                    mismatch();
                Guard(line, [&] {
                    strings->BeginUpdate();
                    strings->Clear();
                    for (const auto& item : value.Items)
                        strings->Add(item);
                    strings->EndUpdate();
                });
                return;
            }
            if (value.Kind == TDescriptionValue::Collection) {
                const TCollectionAdapter* adapter = nullptr;
                // There is no break, so the last registered match wins: an adapter for a derived
                // class must be registered after its base class's to take effect. The pointer
                // leads into the registry's vector, so no class may be registered while it is in
                // use.
                for (const auto& [cls, a] : CollectionClasses())
                    if (object->ClassType().InheritsFrom(*cls))
                        adapter = &a;
                if (adapter == nullptr)
                    mismatch();
                // Items created earlier, by a constructor for instance, are dropped, so the
                // collection ends up with just the described ones.
                Guard(line, [&] { adapter->Clear(*object); });
                for (const auto& item : value.CollectionItems) {
                    TPersistent* added = nullptr;
                    Guard(item.Line, [&] { added = &adapter->Add(*object); });
                    for (const auto& property : item.Properties)
                        SetProperty(*added, property);
                }
                return;
            }
            mismatch();
            return;
        }
        case tkMethod: {
            if (value.Kind != TDescriptionValue::Identifier)
                mismatch();
            // Handlers are looked up on the root's class and bound to the root, even when the
            // event belongs to a nested component.
            const TRttiMethod* method = FRoot.ClassType().GetMethod(value.Text);
            if (method == nullptr)
                Fail(line, FRoot.ClassName() + " has no published method " + value.Text + " for " + name);
            Guard(line, [&] { p->SetValue(target, TValue::From<TNotifyEvent>(method->Bind(FRoot))); });
            return;
        }
        case tkEnumeration: {
            if (value.Kind != TDescriptionValue::Identifier)
                mismatch();
            const int ordinal = type.GetEnumValue(value.Text);
            if (ordinal < 0)
                Fail(line, value.Text + " is not a value of " + std::string(type.Name()));
            // The type is compared by address, because a bool property is handed a bool value
            // while the other enumerations are handed their ordinal as a 64-bit integer.
            if (&type == TypeInfo<bool>())
                Guard(line, [&] { p->SetValue(target, TValue::From<bool>(ordinal != 0)); });
            else
                Guard(line, [&] { p->SetValue(target, TValue::From<std::int64_t>(ordinal)); });
            return;
        }
        case tkSet: {
            if (value.Kind != TDescriptionValue::Set || type.ElementType() == nullptr)
                mismatch();
            // Each element sets the bit of its ordinal: ordinals 0 and 2 give 1 + 4 = 5. Repeating
            // an element changes nothing, and an empty list gives 0.
            std::uint64_t bits = 0;
            for (const auto& item : value.Items) {
                const int ordinal = type.ElementType()->GetEnumValue(item);
                if (ordinal < 0)
                    Fail(line, item + " is not a value of " + std::string(type.ElementType()->Name()));
                bits |= std::uint64_t(1) << ordinal;
            }
            Guard(line, [&] { p->SetValue(target, TValue::From<std::uint64_t>(bits)); });
            return;
        }
        case tkInteger:
        case tkInt64: {
            std::int64_t number = 0;
            if (value.Kind == TDescriptionValue::Integer) {
                number = value.Number;
            } else if (value.Kind == TDescriptionValue::Identifier) {
                TColor color{};
                if (type.Name() == "TColor" && IdentToColor(value.Text, color))
                    number = color;
                else if (!IntegerConstant(value.Text, number))
                    Fail(line, value.Text + " is not a value of " + std::string(type.Name()));
            } else {
                mismatch();
            }
            // Scaling comes before the range check, so the scaled number is the one that must fit.
            // llround rounds halves away from zero: 10 at a scale of 1.25 is 12.5 and becomes 13.
            if (FScale != 1.0 && IsScaled(name))
                number = static_cast<std::int64_t>(std::llround(static_cast<double>(number) * FScale));
            // The limits follow from the size in bytes: one signed byte allows -128 to 127, one
            // unsigned byte 0 to 255. Eight-byte types are left out, since the shift would
            // overflow and the parsed number already fits 64 bits.
            if (type.TypeKind() == tkInteger && type.OrdSize() > 0 && type.OrdSize() < 8) {
                const int bits = type.OrdSize() * 8;
                const std::int64_t low = type.IsSigned() ? -(std::int64_t(1) << (bits - 1)) : 0;
                const std::int64_t high =
                    type.IsSigned() ? (std::int64_t(1) << (bits - 1)) - 1 : (std::int64_t(1) << bits) - 1;
                // Colours are written either way: as a signed value or as 32 unsigned bits.
                const bool colourBits = type.Name() == "TColor" && number >= 0 && number <= 0xFFFFFFFF;
                if ((number < low || number > high) && !colourBits)
                    Fail(line, std::to_string(number) + " is out of the range of " + std::string(type.Name()));
                // Brings both spellings to the same signed value: 4278190095 written in decimal
                // becomes -16777201, which is what $FF00000F was already parsed to.
                if (colourBits)
                    number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
            }
            Guard(line, [&] { p->SetValue(target, TValue::From<std::int64_t>(number)); });
            return;
        }
        case tkFloat: {
            double number = 0;
            if (value.Kind == TDescriptionValue::Integer)
                number = static_cast<double>(value.Number);
            else if (value.Kind == TDescriptionValue::Float)
                std::from_chars(value.Text.data(), value.Text.data() + value.Text.size(), number);
            else
                mismatch();
            Guard(line, [&] { p->SetValue(target, TValue::From<double>(number)); });
            return;
        }
        case tkString:
        case tkLString:
        case tkWString:
        case tkUString:
            if (value.Kind != TDescriptionValue::String)
                mismatch();
            Guard(line, [&] { p->SetValue(target, TValue::From<std::string>(value.Text)); });
            return;
        default:
            Fail(line, "properties of type " + std::string(type.Name()) + " cannot be set from a description");
        }
    }

    void ResolveFixup(const TFixup& fixup)
    {
        // The root is compared separately because FindComponent searches the components it owns.
        // This lets a component refer to the window itself by name.
        TComponent* component = text::SameText(fixup.Name, FRoot.Name()) ? &FRoot : FRoot.FindComponent(fixup.Name);
        if (component == nullptr)
            Fail(fixup.Line, "no component named " + fixup.Name + " for " + std::string(fixup.Property->Name()));
        Guard(fixup.Line, [&] { fixup.Property->SetValue(*fixup.Instance, TValue::From<TComponent*>(component)); });
    }

    TComponent& FRoot;
    const std::string& FSource;
    double FScale;
    std::vector<TFixup> FFixups;
};

}  // namespace

TDescriptionObject ParseDescription(std::string_view Text, const std::string& Source)
{
    return TParser(Text, Source).ParseRoot();
}

// A text that fails to parse throws before the registry is touched. The class name is copied out
// first because the tree it belongs to is moved in the same call.
void RegisterDescription(std::string_view Text, const std::string& Source)
{
    TDescriptionObject root = ParseDescription(Text, Source);
    std::string className = root.ClassName;
    Descriptions().ByClass.insert_or_assign(std::move(className), std::move(root));
}

// The reference stays valid when other classes are added, since an unordered_map does not move its
// elements, but registering the same class again overwrites the tree it refers to.
const TDescriptionObject& FindDescription(std::string_view ClassName)
{
    ReadCompiledDescriptions();
    const auto& all = Descriptions().ByClass;
    const auto it = all.find(ClassName);
    if (it == all.end())
        throw EReadError("No window description of " + std::string(ClassName) + " is compiled into the program");
    return it->second;
}

void ReadComponentDescription(TComponent& Root, const TDescriptionObject& Description, double Scale)
{
    {
        // Every control gets its designed bounds before anything is laid out.
        TAlignLock lock;
        // The source name is a temporary that TReader holds by reference; it lives until the end
        // of this statement, so the reader must not be kept in a variable built from it.
        TReader(Root, Description.Name + " (" + Description.ClassName + ")", Scale).Read(Description);
    }
    // Runs after the block has released the lock, so the layout is done once with all bounds
    // known. If reading throws, the lock is released and this step is skipped.
    if (auto* container = dynamic_cast<TWinControl*>(&Root))
        container->RealignAll();
}

// Class is kept by address, so it must outlive the registry. Subclasses are covered as well,
// because SetValue matches with InheritsFrom.
void RegisterCollectionClass(const TRttiInstanceType& Class, TCollectionAdapter Adapter)
{
    CollectionClasses().emplace_back(&Class, std::move(Adapter));
}

void RegisterBinaryProperty(const TRttiInstanceType& Class, std::string Name, TBinaryPropertyReader Reader)
{
    BinaryProperties().push_back({&Class, std::move(Name), std::move(Reader)});
}
