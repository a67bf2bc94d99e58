// TRecordStore: the records of a table in memory, kept field by field (in columns) so that
// a million records take little more than their values do.
//
// Each field has one column: 32-bit integers for the small integer types and Booleans,
// 64-bit integers for Largeint and Currency (scaled by 10,000), doubles for floats, dates
// and times, and for text an offset and a length into one character arena that all the
// text fields share. A bit per value marks the values that are null. A record is the
// values at one index of every column.
//
// A text that is edited to a longer one moves to the end of the arena and leaves its old
// bytes unused; so does a deleted record's text. Once the unused bytes are more than half
// of the arena, the arena is rebuilt without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/DB.h"

class TRecordStore {
public:
    TRecordStore() = default;
    // An empty store for records of these fields.
    explicit TRecordStore(const std::vector<TFieldDef>& Fields);

    int FieldCount() const noexcept { return static_cast<int>(FColumns.size()); }
    std::size_t RecordCount() const noexcept { return FCount; }
    // True while a record is being appended: some of its fields are stored, not all.
    bool PartialRecord() const noexcept { return FNext != 0; }
    // True when the store was made for fields of these types, in this order.
    bool MadeFor(const std::vector<TFieldDef>& Fields) const noexcept;

    // The value of one field of one record. A text view stays valid until the store
    // is next changed.
    TFieldView Get(std::size_t Record, int Field) const;

    // Building the table record by record: each call stores the next field of the record
    // being appended, which is complete (and counted) once its last field is stored. The
    // value must be of the field's kind (an integer for the integer types, Booleans and
    // currency, a double for floats, dates and times, text for text); anything else, or an
    // integer out of the 32-bit range of a small integer field, raises EDatabaseError.
    // A failed append leaves a partial record: the store is then to be discarded.
    void Append(TFieldView Value);
    void AppendNull();
    void AppendInteger(std::int64_t Value);
    void AppendFloat(double Value);
    void AppendText(std::string_view Value);
    // Room for this many records in all and this many bytes of text.
    void Reserve(std::size_t Records, std::size_t TextBytes);

    // Editing whole records: Values holds one value per field, of the field's kind. Set
    // and Insert check every value before they change anything.
    void Set(std::size_t Record, const TFieldValue* Values);
    void Insert(std::size_t Record, const TFieldValue* Values);
    void Delete(std::size_t Record);
    // Drops every record and keeps the fields.
    void Clear();

    // The bytes of text stored so far (with those no value refers to any more).
    std::size_t TextBytes() const noexcept { return FText.size(); }
    // The bytes the store holds (its arrays' capacities).
    std::size_t MemoryBytes() const noexcept;

private:
    enum class TStorage : std::uint8_t { Int32, Int64, Float, Text };

    // A growable array of bits that can take and lose a bit in the middle.
    class TBits {
    public:
        bool Get(std::size_t Index) const noexcept { return (FWords[Index / 64] >> (Index % 64)) & 1; }
        void Set(std::size_t Index, bool Value) noexcept;
        void PushBack(bool Value);
        void Insert(std::size_t Index, bool Value);
        void Erase(std::size_t Index) noexcept;
        void Clear() noexcept { FWords.clear(), FSize = 0; }
        void Reserve(std::size_t Bits) { FWords.reserve((Bits + 63) / 64); }
        std::size_t MemoryBytes() const noexcept { return FWords.capacity() * sizeof(std::uint64_t); }

    private:
        std::vector<std::uint64_t> FWords;
        std::size_t FSize = 0;
    };

    struct TColumn {
        std::string Name;
        TFieldType DataType = ftUnknown;
        TStorage Storage = TStorage::Int64;
        std::vector<std::int32_t> Int32;
        std::vector<std::int64_t> Int64;
        std::vector<double> Float;
        std::vector<std::uint64_t> Offsets;  // of the texts in the arena
        std::vector<std::uint32_t> Lengths;
        TBits Nulls;
    };

    // Raises unless the value (not null) suits the column.
    void Check(const TColumn& Column, const TFieldValue& Value) const;
    [[noreturn]] static void Unsuited(const TColumn& Column, const std::string& Why);
    TColumn& NextColumn();
    void Appended();
    // Writes Value into slot Record of the column, which exists.
    void Store(TColumn& Column, std::size_t Record, const TFieldValue& Value);
    // Puts text into the arena, in place of a text of OldLength at Offset when it fits.
    std::uint64_t PlaceText(std::string_view Text, std::uint64_t Offset, std::uint32_t OldLength);
    void CompactText();

    std::vector<TColumn> FColumns;
    std::size_t FCount = 0;  // complete records
    int FNext = 0;           // the field that the next Append stores
    std::string FText;       // the arena of every text field
    std::size_t FUnused = 0; // bytes of the arena no value refers to
};

inline TFieldView TRecordStore::Get(std::size_t Record, int Field) const
{
    const TColumn& Column = FColumns[static_cast<std::size_t>(Field)];
    if (Column.Nulls.Get(Record))
        return std::monostate{};
    switch (Column.Storage) {
    case TStorage::Int32: return std::int64_t(Column.Int32[Record]);
    case TStorage::Int64: return Column.Int64[Record];
    case TStorage::Float: return Column.Float[Record];
    case TStorage::Text: return std::string_view(FText.data() + Column.Offsets[Record], Column.Lengths[Record]);
    }
    return std::monostate{};
}
