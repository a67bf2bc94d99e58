// The block store of a sheet's rows and the arena of their cells (model.h).
#include "spreadsheet/model.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <utility>

namespace sheet {

namespace {

constexpr std::int32_t block_of(std::int32_t r) noexcept { return (r - 1) / row_store::block_rows; }
constexpr std::int32_t slot_of(std::int32_t r) noexcept { return (r - 1) % row_store::block_rows; }

constexpr std::size_t largest_chunk = std::size_t(2) << 20;

// Arrays of up to 512 bytes fall in size classes 8 bytes apart (a row of a few dozen
// cells wastes nothing), larger ones in four classes per doubling (at most a quarter lost).
constexpr std::size_t fine_classes = 64;
std::size_t class_of(std::size_t bytes) noexcept {
    if (bytes <= fine_classes * 8) return (bytes + 7) / 8 - 1;
    const std::size_t doubling = std::size_t(std::bit_width(bytes - 1)) - 10;  // 0 for 513 to 1024
    const std::size_t quarter = std::size_t(128) << doubling;
    return fine_classes + doubling * 4 + (bytes - quarter * 4 - 1) / quarter;
}
std::size_t class_size(std::size_t c) noexcept {
    if (c < fine_classes) return (c + 1) * 8;
    const std::size_t doubling = (c - fine_classes) / 4;
    const std::size_t quarter = std::size_t(128) << doubling;
    return quarter * (5 + (c - fine_classes) % 4);
}

// `size` bytes (a multiple of a segment) aligned to a segment, from the system.
void* map_segments(std::size_t size) {
    constexpr std::size_t align = array_arena::segment_size;
    const std::size_t span = size + align;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + align - 1) & ~(align - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    ::munmap(reinterpret_cast<void*>(aligned + size), start + span - (aligned + size));
    return reinterpret_cast<void*>(aligned);
}

// Makes `to`, a free row of a store, a copy of `from` with its cells in the arena.
void copy_row(row& to, const row& from, array_arena& arena) {
    to.props = from.props;
    to.metadata = from.metadata;
    to.cells = thin_vector<cell>(arena);
    if (!from.cells.empty()) to.cells = from.cells;
}

}  // namespace

array_arena::array_arena() {
    open_segment();
    first_ = static_cast<segment_head*>(chunks_.front().base);
}

// Under the address sanitizer, the arena's room is poisoned except the arrays handed out,
// so that reading a released array or past an array's end is caught as on the heap.
array_arena::~array_arena() {
    for (const chunk& c : chunks_) {
        ASAN_UNPOISON_MEMORY_REGION(c.base, c.size);
        ::munmap(c.base, c.size);
    }
}

void array_arena::open_segment() {
    if (segment_end_ == chunk_end_) {
        // A new chunk, each twice the last up to 2 MiB: a small sheet takes a segment, a
        // large table a few dozen chunks. (Advising them as huge pages saves page faults
        // but costs more time in zeroing the pages than it saves.)
        const std::size_t size = chunks_.empty() ? segment_size : std::min(chunks_.back().size * 2, largest_chunk);
        chunks_.reserve(chunks_.size() + 1);
        void* base = map_segments(size);
        ASAN_POISON_MEMORY_REGION(base, size);
        chunks_.push_back({base, size});
        reserved_ += size;
        next_ = static_cast<char*>(base);
        chunk_end_ = next_ + size;
    } else {
        next_ = segment_end_;
    }
    ASAN_UNPOISON_MEMORY_REGION(next_, sizeof(segment_head));
    auto* head = reinterpret_cast<segment_head*>(next_);
    head->owner = this;
    head->empty = {0, in_arena};
    segment_end_ = next_ + segment_size;
    next_ += sizeof(segment_head);
}

void* array_arena::allocate(std::size_t bytes) {
    if (bytes > max_array) return nullptr;
    const std::size_t c = class_of(bytes);
    if (void* p = free_[c]) {
        ASAN_UNPOISON_MEMORY_REGION(p, bytes);
        std::memcpy(&free_[c], p, sizeof(void*));
        return p;
    }
    const std::size_t size = class_size(c);
    if (std::size_t(segment_end_ - next_) < size) open_segment();
    void* p = next_;
    next_ += size;
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
}

void array_arena::release(void* p, std::size_t bytes) noexcept {
    if (closing_) return;
    const std::size_t c = class_of(bytes);
    std::memcpy(p, &free_[c], sizeof(void*));
    free_[c] = p;
    ASAN_POISON_MEMORY_REGION(p, class_size(c));
}

row_store::row_store(const row_store& other) : size_(other.size_) {
    blocks_.reserve(other.blocks_.size());
    for (const auto& from : other.blocks_) {
        auto to = std::make_unique<block>();
        to->number = from->number;
        to->used = from->used;
        for (std::uint32_t used = from->used; used; used &= used - 1) {
            const std::int32_t i = std::countr_zero(used);
            to->slots[i].first = from->slots[i].first;
            copy_row(to->slots[i].second, from->slots[i].second, arena());
        }
        blocks_.push_back(std::move(to));
    }
}

row_store& row_store::operator=(const row_store& other) {
    if (this != &other) {
        row_store copy(other);
        *this = std::move(copy);
    }
    return *this;
}

row_store& row_store::operator=(row_store&& other) noexcept {
    // The rows this store held go before their arena, with the store swapped out here.
    row_store taken(std::move(other));
    std::swap(arena_, taken.arena_);
    std::swap(blocks_, taken.blocks_);
    std::swap(size_, taken.size_);
    return *this;
}

row_store::~row_store() {
    // The arena goes whole, after the blocks: their rows need not give their cells back.
    if (arena_) arena_->close();
}

void row_store::clear() noexcept {
    if (arena_) arena_->close();
    blocks_.clear();
    arena_.reset();
    size_ = 0;
}

array_arena& row_store::arena() {
    if (!arena_) arena_ = std::make_unique<array_arena>();
    return *arena_;
}

std::size_t row_store::block_index(std::int32_t number) const noexcept {
    if (blocks_.empty() || number > blocks_.back()->number) return blocks_.size();
    // Where the sheet's rows are dense, the block sits at its distance from the first.
    const std::int64_t guess = std::int64_t(number) - blocks_.front()->number;
    if (guess <= 0) return 0;
    if (std::size_t(guess) < blocks_.size() && blocks_[std::size_t(guess)]->number == number) return std::size_t(guess);
    return std::size_t(std::lower_bound(blocks_.begin(), blocks_.end(), number,
                                        [](const std::unique_ptr<block>& b, std::int32_t n) { return b->number < n; }) -
                       blocks_.begin());
}

row_store::const_iterator row_store::first_in(std::size_t b, std::int32_t from) const noexcept {
    if (b >= blocks_.size()) return end();
    if (from < block_rows)
        if (const std::uint32_t rest = blocks_[b]->used & (~0u << from)) return {this, b, std::countr_zero(rest)};
    // Nothing at or after `from` in this block (also when `from` is past its last slot).
    if (++b == blocks_.size()) return end();
    return {this, b, std::countr_zero(blocks_[b]->used)};
}

row_store::const_iterator row_store::find(std::int32_t r) const noexcept {
    if (r < 1 || r > max_rows) return end();
    const std::size_t b = block_index(block_of(r));
    if (b == blocks_.size() || blocks_[b]->number != block_of(r) || !(blocks_[b]->used >> slot_of(r) & 1u)) return end();
    return {this, b, slot_of(r)};
}

row_store::iterator row_store::find(std::int32_t r) noexcept {
    const const_iterator it = std::as_const(*this).find(r);
    return {this, it.b_, it.i_};
}

row_store::const_iterator row_store::lower_bound(std::int32_t r) const noexcept {
    if (r < 1) return begin();
    if (r > max_rows) return end();
    const std::size_t b = block_index(block_of(r));
    if (b == blocks_.size()) return end();
    return first_in(b, blocks_[b]->number == block_of(r) ? slot_of(r) : 0);
}

row_store::iterator row_store::lower_bound(std::int32_t r) noexcept {
    const const_iterator it = std::as_const(*this).lower_bound(r);
    return {this, it.b_, it.i_};
}

row& row_store::at(std::int32_t r) {
    const iterator it = find(r);
    if (it == end()) throw error("The sheet has no row " + std::to_string(r));
    return it->second;
}

const row& row_store::at(std::int32_t r) const {
    const const_iterator it = find(r);
    if (it == end()) throw error("The sheet has no row " + std::to_string(r));
    return it->second;
}

row* row_store::claim(const_iterator hint, std::int32_t r, std::size_t& b) {
    if (r < 1 || r > max_rows) throw error("Row " + std::to_string(r) + " is outside the sheet's rows 1 to 1048576");
    const std::int32_t number = block_of(r);
    // Rows added in order land in the hint's block or the one before it, or at the end.
    if (hint.b_ < blocks_.size() && blocks_[hint.b_]->number == number) {
        b = hint.b_;
    } else if (hint.b_ > 0 && hint.b_ <= blocks_.size() && blocks_[hint.b_ - 1]->number == number) {
        b = hint.b_ - 1;
    } else {
        b = block_index(number);
    }
    if (b == blocks_.size() || blocks_[b]->number != number) {
        auto fresh = std::make_unique<block>();
        fresh->number = number;
        blocks_.insert(blocks_.begin() + std::ptrdiff_t(b), std::move(fresh));
    }
    block& k = *blocks_[b];
    const std::int32_t i = slot_of(r);
    if (k.used >> i & 1u) return nullptr;
    k.slots[i].first = r;
    k.used |= 1u << i;
    ++size_;
    return &k.slots[i].second;
}

row_store::iterator row_store::emplace_hint(const_iterator hint, std::int32_t r, const row& made) {
    std::size_t b;
    if (row* slot = claim(hint, r, b)) copy_row(*slot, made, arena());
    return {this, b, slot_of(r)};
}

row_store::iterator row_store::emplace_hint(const_iterator hint, std::int32_t r, row&& made) {
    std::size_t b;
    if (row* slot = claim(hint, r, b)) {
        array_arena& a = arena();
        if (made.cells.arena() == &a) {
            // A row of this store put back (as shift() does) keeps its place.
            slot->props = made.props;
            slot->metadata = std::move(made.metadata);
            slot->cells = std::move(made.cells);
        } else {
            copy_row(*slot, made, a);
        }
    }
    return {this, b, slot_of(r)};
}

row_store::iterator row_store::erase(const_iterator it) {
    block& k = *blocks_[it.b_];
    k.slots[it.i_].second = row{};
    k.used &= ~(1u << it.i_);
    --size_;
    if (k.used == 0) {
        blocks_.erase(blocks_.begin() + std::ptrdiff_t(it.b_));
        const const_iterator next = first_in(it.b_, 0);
        return {this, next.b_, next.i_};
    }
    const const_iterator next = first_in(it.b_, it.i_ + 1);
    return {this, next.b_, next.i_};
}

std::size_t row_store::erase(std::int32_t r) {
    const const_iterator it = find(r);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

void row_store::shift(std::int32_t at, std::int32_t by) {
    if (by == 0 || empty()) return;
    if (by < 0)
        for (auto it = lower_bound(at + by); it != end() && it->first < at;) it = erase(it);
    // The rows that move, taken out of their blocks in order; the blocks they leave
    // behind are dropped, then the rows go back under their new numbers.
    std::vector<row_entry> moving;
    const std::size_t from = block_index(block_of(std::max(at, 1)));
    for (std::size_t b = from; b < blocks_.size(); ++b) {
        block& k = *blocks_[b];
        for (std::uint32_t used = k.used; used; used &= used - 1) {
            const std::int32_t i = std::countr_zero(used);
            if (k.slots[i].first < at) continue;
            moving.push_back(std::move(k.slots[i]));
            k.slots[i].second = row{};
            k.used &= ~(1u << i);
        }
    }
    size_ -= moving.size();
    std::erase_if(blocks_, [](const std::unique_ptr<block>& k) { return k->used == 0; });
    // No row is left at or after the first new number, so the rows go back in order at the end.
    iterator hint = end();
    for (row_entry& e : moving) {
        const std::int64_t to = std::int64_t(e.first) + by;
        if (to < 1 || to > max_rows) continue;
        hint = std::next(emplace_hint(hint, std::int32_t(to), std::move(e.second)));
    }
}

}  // namespace sheet
