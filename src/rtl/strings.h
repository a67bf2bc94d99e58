// TStrings, an abstract list of text lines, and TStringList, the list that keeps its
// lines itself.
//
// A descendant stores the lines (TStringList in a vector; a memo's lines in the edit
// control) and may supply its own Text, as a memo gives its whole text. Every change
// made through the list calls OnChange, once per change, or once for a whole batch
// between BeginUpdate and EndUpdate (SetText, Assign and Clear are one batch each).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rtl/component.h"

class TStrings : public TPersistent {
    RTTI_CLASS(TStrings, TPersistent)
public:
    TStrings() = default;
    ~TStrings() override = default;

    // The number of lines.
    virtual int Count() const = 0;
    // The line at index (from 0); raises EListError "List index out of bounds (<index>)"
    // outside 0 to Count() - 1.
    std::string Strings(int index) const { return Get(index); }
    std::string operator[](int index) const { return Get(index); }
    // Replaces the line at index; raises EListError as Strings.
    void SetStrings(int index, const std::string& value) { Put(index, value); }

    // Appends a line; its index.
    int Add(const std::string& value);
    // Inserts a line before index; index == Count() appends. Raises EListError for an
    // index outside 0 to Count().
    virtual void Insert(int index, const std::string& value) = 0;
    // Removes the line at index; raises EListError as Strings.
    virtual void Delete(int index) = 0;
    // Removes every line.
    virtual void Clear() = 0;
    // Appends every line of other.
    void AddStrings(const TStrings& other);

    // The index of the first line equal to value without regard to ASCII letter case, or -1.
    int IndexOf(std::string_view value) const;

    // The text that Text puts after each line; carriage return and line feed unless set.
    const std::string& LineBreak() const noexcept { return FLineBreak; }
    void SetLineBreak(const std::string& value) { FLineBreak = value; }

    // Every line followed by LineBreak, the last one included; "" for no lines.
    virtual std::string Text() const;
    // Replaces the lines with the text split into lines. With a line break of CR LF, LF
    // or CR the text splits at each of CR LF, LF and CR; with any other line break it
    // splits at that text. A break at the very end does not start another line, so
    // SetText(Text()) restores the lines.
    virtual void SetText(std::string_view value);

    // Takes the lines and the line break of another list; any other source raises
    // EConvertError ("Cannot assign a TFont to a TStrings").
    void Assign(const TPersistent& source) override;

    // Holds back OnChange until the matching EndUpdate, which then calls it once if
    // anything changed in between. Calls nest.
    void BeginUpdate() noexcept { ++FUpdateCount; }
    void EndUpdate();
    bool Updating() const noexcept { return FUpdateCount > 0; }

    // Called after every change of the lines (see BeginUpdate); may be empty.
    TNotifyEvent OnChange;

protected:
    virtual std::string Get(int index) const = 0;
    // Replaces a line; the default deletes the old one and inserts the new one.
    virtual void Put(int index, const std::string& value);
    // Descendants call this after each change they make.
    void Changed();
    // Raises EListError "List index out of bounds (<index>)".
    [[noreturn]] static void IndexError(int index);

private:
    std::string FLineBreak = "\r\n";
    int FUpdateCount = 0;
    bool FChangedWhileUpdating = false;
};

class TStringList : public TStrings {
    RTTI_CLASS(TStringList, TStrings)
public:
    TStringList() = default;
    // Creates the list with these lines.
    explicit TStringList(std::vector<std::string> lines) : FLines(std::move(lines)) {}

    int Count() const override { return static_cast<int>(FLines.size()); }
    void Insert(int index, const std::string& value) override;
    void Delete(int index) override;
    void Clear() override;

protected:
    std::string Get(int index) const override;
    void Put(int index, const std::string& value) override;

private:
    std::vector<std::string> FLines;
};
