#include "rtl/strings.h"

#include "rtl/exceptions.h"
#include "rtl/text.h"

void TStrings::DeclareRtti(TClassBuilder<TStrings>& c)
{
    c.Public("Count", &TStrings::Count);
    c.Public("Text", &TStrings::Text, &TStrings::SetText);
    c.Public("LineBreak", &TStrings::LineBreak, &TStrings::SetLineBreak);
}

void TStringList::DeclareRtti(TClassBuilder<TStringList>&) {}

// ---------------------------------------------------------------------------
// TStrings

void TStrings::IndexError(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

int TStrings::Add(const std::string& value)
{
    const int index = Count();
    Insert(index, value);
    return index;
}

void TStrings::AddStrings(const TStrings& other)
{
    // Copied first, so that a list can add its own lines.
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(other.Count()));
    for (int i = 0; i < other.Count(); ++i)
        lines.push_back(other.Get(i));
    BeginUpdate();
    try {
        for (const std::string& line : lines)
            Add(line);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TStrings::IndexOf(std::string_view value) const
{
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if (text::SameText(Get(i), value))
            return i;
    return -1;
}

std::string TStrings::Text() const
{
    std::string out;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        out += Get(i);
        out += FLineBreak;
    }
    return out;
}

void TStrings::SetText(std::string_view value)
{
    std::vector<std::string> lines;
    const bool standardBreak = FLineBreak == "\r\n" || FLineBreak == "\n" || FLineBreak == "\r";
    std::size_t start = 0;
    if (standardBreak) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] != '\r' && value[i] != '\n')
                continue;
            lines.emplace_back(value.substr(start, i - start));
            if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    } else if (!FLineBreak.empty()) {
        for (std::size_t at = value.find(FLineBreak); at != std::string_view::npos;
             at = value.find(FLineBreak, start)) {
            lines.emplace_back(value.substr(start, at - start));
            start = at + FLineBreak.size();
        }
    }
    if (start < value.size())
        lines.emplace_back(value.substr(start));

    BeginUpdate();
    try {
        Clear();
        for (const std::string& line : lines)
            Add(line);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::Assign(const TPersistent& source)
{
    const auto* other = dynamic_cast<const TStrings*>(&source);
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this)
        return;
    BeginUpdate();
    try {
        FLineBreak = other->FLineBreak;
        Clear();
        AddStrings(*other);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::EndUpdate()
{
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount == 0 && FChangedWhileUpdating) {
        FChangedWhileUpdating = false;
        Changed();
    }
}

void TStrings::Put(int index, const std::string& value)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    BeginUpdate();
    try {
        Delete(index);
        Insert(index, value);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::Changed()
{
    if (FUpdateCount > 0) {
        FChangedWhileUpdating = true;
        return;
    }
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------------------
// TStringList

std::string TStringList::Get(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return FLines[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, const std::string& value)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    FLines[static_cast<std::size_t>(index)] = value;
    Changed();
}

void TStringList::Insert(int index, const std::string& value)
{
    if (index < 0 || index > Count())
        IndexError(index);
    FLines.insert(FLines.begin() + index, value);
    Changed();
}

void TStringList::Delete(int index)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    FLines.erase(FLines.begin() + index);
    Changed();
}

void TStringList::Clear()
{
    if (FLines.empty())
        return;
    FLines.clear();
    Changed();
}
