// The block store of a sheet's rows (model.h).
#include "spreadsheet/model.h"

#include <utility>

namespace sheet {

namespace {

constexpr std::int32_t block_of(std::int32_t r) noexcept { return (r - 1) / row_store::block_rows; }
constexpr std::int32_t slot_of(std::int32_t r) noexcept { return (r - 1) % row_store::block_rows; }

}  // namespace

row_store::row_store(const row_store& other) : size_(other.size_) {
    blocks_.reserve(other.blocks_.size());
    for (const auto& b : other.blocks_) blocks_.push_back(std::make_unique<block>(*b));
}

row_store& row_store::operator=(const row_store& other) {
    if (this != &other) {
        row_store copy(other);
        *this = std::move(copy);
    }
    return *this;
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
    if (b < blocks_.size() && from < block_rows) {
        if (const std::uint32_t rest = blocks_[b]->used & (~0u << from)) return {this, b, std::countr_zero(rest)};
        ++b;
    }
    if (b >= blocks_.size()) return end();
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

row_store::iterator row_store::emplace_hint(const_iterator hint, std::int32_t r, row made) {
    if (r < 1 || r > max_rows) throw error("Row " + std::to_string(r) + " is outside the sheet's rows 1 to 1048576");
    const std::int32_t number = block_of(r);
    std::size_t b;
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
    if (!(k.used >> i & 1u)) {
        k.slots[i].first = r;
        k.slots[i].second = std::move(made);
        k.used |= 1u << i;
        ++size_;
    }
    return {this, b, i};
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
