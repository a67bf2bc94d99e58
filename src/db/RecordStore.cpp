// TRecordStore: records kept in columns, with one arena for the texts (see RecordStore.h).
#include "db/RecordStore.h"

#include <algorithm>
#include <limits>

namespace {

// Below this many unused bytes the arena is never rebuilt: small tables edited a little
// are not worth the copy.
constexpr std::size_t CompactThreshold = std::size_t(1) << 16;

}  // namespace

// ---------------------------------------------------------------------------
// The null bits.

void TRecordStore::TBits::Set(std::size_t Index, bool Value) noexcept
{
    const std::uint64_t Bit = std::uint64_t(1) << (Index % 64);
    FWords[Index / 64] = Value ? FWords[Index / 64] | Bit : FWords[Index / 64] & ~Bit;
}

void TRecordStore::TBits::PushBack(bool Value)
{
    if (FSize % 64 == 0)
        FWords.push_back(0);
    Set(FSize++, Value);
}

void TRecordStore::TBits::Insert(std::size_t Index, bool Value)
{
    if (FSize % 64 == 0)
        FWords.push_back(0);
    ++FSize;
    const std::size_t Word = Index / 64;
    for (std::size_t k = FWords.size() - 1; k > Word; --k)
        FWords[k] = (FWords[k] << 1) | (FWords[k - 1] >> 63);
    const std::uint64_t Below = (std::uint64_t(1) << (Index % 64)) - 1;
    FWords[Word] = (FWords[Word] & Below) | ((FWords[Word] & ~Below) << 1);
    Set(Index, Value);
}

void TRecordStore::TBits::Erase(std::size_t Index) noexcept
{
    const std::size_t Word = Index / 64;
    const std::uint64_t Below = (std::uint64_t(1) << (Index % 64)) - 1;
    FWords[Word] = (FWords[Word] & Below) | ((FWords[Word] >> 1) & ~Below);
    for (std::size_t k = Word; k + 1 < FWords.size(); ++k) {
        FWords[k] = (FWords[k] & ~(std::uint64_t(1) << 63)) | (FWords[k + 1] << 63);
        FWords[k + 1] >>= 1;
    }
    if (--FSize % 64 == 0)
        FWords.pop_back();
}

// ---------------------------------------------------------------------------
// The store.

TRecordStore::TRecordStore(const std::vector<TFieldDef>& Fields)
{
    FColumns.resize(Fields.size());
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        TColumn& Column = FColumns[i];
        Column.Name = Fields[i].Name;
        Column.DataType = Fields[i].DataType;
        switch (Fields[i].DataType) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftBoolean: Column.Storage = TStorage::Int32; break;
        case ftFloat:
        case ftDate:
        case ftTime:
        case ftDateTime: Column.Storage = TStorage::Float; break;
        case ftString:
        case ftWideString:
        case ftMemo: Column.Storage = TStorage::Text; break;
        default: Column.Storage = TStorage::Int64; break;
        }
    }
}

void TRecordStore::Unsuited(const TColumn& Column, const std::string& Why)
{
    throw EDatabaseError("Value for field '" + Column.Name + "' (" + std::string(FieldTypeName(Column.DataType)) +
                         ") " + Why);
}

bool TRecordStore::MadeFor(const std::vector<TFieldDef>& Fields) const noexcept
{
    if (Fields.size() != FColumns.size())
        return false;
    for (std::size_t i = 0; i < Fields.size(); ++i)
        if (Fields[i].DataType != FColumns[i].DataType)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Appending.

TRecordStore::TColumn& TRecordStore::NextColumn()
{
    if (FColumns.empty())
        throw EDatabaseError("A record cannot be stored in a table without fields");
    return FColumns[static_cast<std::size_t>(FNext)];
}

void TRecordStore::Appended()
{
    if (++FNext == FieldCount()) {
        FNext = 0;
        ++FCount;
    }
}

void TRecordStore::AppendNull()
{
    TColumn& Column = NextColumn();
    switch (Column.Storage) {
    case TStorage::Int32: Column.Int32.push_back(0); break;
    case TStorage::Int64: Column.Int64.push_back(0); break;
    case TStorage::Float: Column.Float.push_back(0); break;
    case TStorage::Text:
        Column.Offsets.push_back(0);
        Column.Lengths.push_back(0);
        break;
    }
    Column.Nulls.PushBack(true);
    Appended();
}

void TRecordStore::AppendInteger(std::int64_t Value)
{
    TColumn& Column = NextColumn();
    if (Column.Storage == TStorage::Int64) {
        Column.Int64.push_back(Value);
    } else if (Column.Storage == TStorage::Int32) {
        if (Value < std::numeric_limits<std::int32_t>::min() || Value > std::numeric_limits<std::int32_t>::max())
            Unsuited(Column, "is out of range: " + std::to_string(Value) + " does not fit 32 bits");
        Column.Int32.push_back(static_cast<std::int32_t>(Value));
    } else {
        Unsuited(Column, Column.Storage == TStorage::Float ? "is not a number" : "is not text");
    }
    Column.Nulls.PushBack(false);
    Appended();
}

void TRecordStore::AppendFloat(double Value)
{
    TColumn& Column = NextColumn();
    if (Column.Storage != TStorage::Float)
        Unsuited(Column, Column.Storage == TStorage::Text ? "is not text" : "is not an integer");
    Column.Float.push_back(Value);
    Column.Nulls.PushBack(false);
    Appended();
}

void TRecordStore::AppendText(std::string_view Value)
{
    TColumn& Column = NextColumn();
    if (Column.Storage != TStorage::Text)
        Unsuited(Column, Column.Storage == TStorage::Float ? "is not a number" : "is not an integer");
    if (Value.size() > std::numeric_limits<std::uint32_t>::max())
        Unsuited(Column, "is longer than 4 GB");
    Column.Offsets.push_back(FText.size());
    Column.Lengths.push_back(static_cast<std::uint32_t>(Value.size()));
    FText.append(Value);
    Column.Nulls.PushBack(false);
    Appended();
}

void TRecordStore::Append(TFieldView Value)
{
    switch (Value.index()) {
    case 1: AppendInteger(std::get<std::int64_t>(Value)); break;
    case 2: AppendFloat(std::get<double>(Value)); break;
    case 3: AppendText(std::get<std::string_view>(Value)); break;
    default: AppendNull(); break;
    }
}

void TRecordStore::Reserve(std::size_t Records, std::size_t TextBytes)
{
    for (TColumn& Column : FColumns) {
        switch (Column.Storage) {
        case TStorage::Int32: Column.Int32.reserve(Records); break;
        case TStorage::Int64: Column.Int64.reserve(Records); break;
        case TStorage::Float: Column.Float.reserve(Records); break;
        case TStorage::Text:
            Column.Offsets.reserve(Records);
            Column.Lengths.reserve(Records);
            break;
        }
        Column.Nulls.Reserve(Records);
    }
    FText.reserve(TextBytes);
}

// ---------------------------------------------------------------------------
// Editing.

void TRecordStore::Check(const TColumn& Column, const TFieldValue& Value) const
{
    switch (Column.Storage) {
    case TStorage::Int32:
    case TStorage::Int64: {
        const auto* Number = std::get_if<std::int64_t>(&Value);
        if (Number == nullptr)
            Unsuited(Column, "is not an integer");
        if (Column.Storage == TStorage::Int32 &&
            (*Number < std::numeric_limits<std::int32_t>::min() || *Number > std::numeric_limits<std::int32_t>::max()))
            Unsuited(Column, "is out of range: " + std::to_string(*Number) + " does not fit 32 bits");
        break;
    }
    case TStorage::Float:
        if (!std::holds_alternative<double>(Value))
            Unsuited(Column, "is not a number");
        break;
    case TStorage::Text:
        if (!std::holds_alternative<std::string>(Value))
            Unsuited(Column, "is not text");
        if (std::get<std::string>(Value).size() > std::numeric_limits<std::uint32_t>::max())
            Unsuited(Column, "is longer than 4 GB");
        break;
    }
}

std::uint64_t TRecordStore::PlaceText(std::string_view Text, std::uint64_t Offset, std::uint32_t OldLength)
{
    if (Text.size() <= OldLength) {
        std::copy(Text.begin(), Text.end(), FText.begin() + static_cast<std::ptrdiff_t>(Offset));
        FUnused += OldLength - Text.size();
        return Offset;
    }
    FUnused += OldLength;
    const std::uint64_t End = FText.size();
    FText.append(Text);
    return End;
}

void TRecordStore::Store(TColumn& Column, std::size_t Record, const TFieldValue& Value)
{
    const bool Null = std::holds_alternative<std::monostate>(Value);
    switch (Column.Storage) {
    case TStorage::Int32: Column.Int32[Record] = Null ? 0 : static_cast<std::int32_t>(std::get<std::int64_t>(Value)); break;
    case TStorage::Int64: Column.Int64[Record] = Null ? 0 : std::get<std::int64_t>(Value); break;
    case TStorage::Float: Column.Float[Record] = Null ? 0 : std::get<double>(Value); break;
    case TStorage::Text: {
        const std::string_view Text = Null ? std::string_view() : std::string_view(std::get<std::string>(Value));
        Column.Offsets[Record] = PlaceText(Text, Column.Offsets[Record], Column.Lengths[Record]);
        Column.Lengths[Record] = static_cast<std::uint32_t>(Text.size());
        break;
    }
    }
    Column.Nulls.Set(Record, Null);
}

void TRecordStore::Set(std::size_t Record, const TFieldValue* Values)
{
    for (std::size_t i = 0; i < FColumns.size(); ++i)
        if (!std::holds_alternative<std::monostate>(Values[i]))
            Check(FColumns[i], Values[i]);
    for (std::size_t i = 0; i < FColumns.size(); ++i)
        Store(FColumns[i], Record, Values[i]);
    CompactText();
}

void TRecordStore::Insert(std::size_t Record, const TFieldValue* Values)
{
    for (std::size_t i = 0; i < FColumns.size(); ++i)
        if (!std::holds_alternative<std::monostate>(Values[i]))
            Check(FColumns[i], Values[i]);
    const auto At = static_cast<std::ptrdiff_t>(Record);
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        TColumn& Column = FColumns[i];
        switch (Column.Storage) {
        case TStorage::Int32: Column.Int32.insert(Column.Int32.begin() + At, 0); break;
        case TStorage::Int64: Column.Int64.insert(Column.Int64.begin() + At, 0); break;
        case TStorage::Float: Column.Float.insert(Column.Float.begin() + At, 0); break;
        case TStorage::Text:
            // An empty slot at the end of the arena, which the text then fills.
            Column.Offsets.insert(Column.Offsets.begin() + At, FText.size());
            Column.Lengths.insert(Column.Lengths.begin() + At, 0);
            break;
        }
        Column.Nulls.Insert(Record, true);
        Store(Column, Record, Values[i]);
    }
    ++FCount;
}

void TRecordStore::Delete(std::size_t Record)
{
    const auto At = static_cast<std::ptrdiff_t>(Record);
    for (TColumn& Column : FColumns) {
        switch (Column.Storage) {
        case TStorage::Int32: Column.Int32.erase(Column.Int32.begin() + At); break;
        case TStorage::Int64: Column.Int64.erase(Column.Int64.begin() + At); break;
        case TStorage::Float: Column.Float.erase(Column.Float.begin() + At); break;
        case TStorage::Text:
            FUnused += Column.Lengths[Record];
            Column.Offsets.erase(Column.Offsets.begin() + At);
            Column.Lengths.erase(Column.Lengths.begin() + At);
            break;
        }
        Column.Nulls.Erase(Record);
    }
    --FCount;
    CompactText();
}

void TRecordStore::Clear()
{
    for (TColumn& Column : FColumns) {
        Column.Int32 = {};
        Column.Int64 = {};
        Column.Float = {};
        Column.Offsets = {};
        Column.Lengths = {};
        Column.Nulls.Clear();
    }
    FText = {};
    FUnused = 0;
    FCount = 0;
    FNext = 0;
}

void TRecordStore::CompactText()
{
    if (FUnused < CompactThreshold || FUnused < FText.size() / 2)
        return;
    std::string Text;
    Text.reserve(FText.size() - FUnused);
    for (TColumn& Column : FColumns) {
        if (Column.Storage != TStorage::Text)
            continue;
        for (std::size_t r = 0; r < Column.Offsets.size(); ++r) {
            const std::uint64_t Offset = Text.size();
            Text.append(FText, Column.Offsets[r], Column.Lengths[r]);
            Column.Offsets[r] = Offset;
        }
    }
    FText = std::move(Text);
    FUnused = 0;
}

std::size_t TRecordStore::MemoryBytes() const noexcept
{
    std::size_t Bytes = FText.capacity();
    for (const TColumn& Column : FColumns)
        Bytes += Column.Int32.capacity() * sizeof(std::int32_t) + Column.Int64.capacity() * sizeof(std::int64_t) +
                 Column.Float.capacity() * sizeof(double) + Column.Offsets.capacity() * sizeof(std::uint64_t) +
                 Column.Lengths.capacity() * sizeof(std::uint32_t) + Column.Nulls.MemoryBytes();
    return Bytes;
}
