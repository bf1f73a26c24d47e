#include "ftp/PackedRecords.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

void PackedRecords::AppendNumber(std::string& out, std::uint64_t value) {
    do {
        const auto byte = static_cast<char>(value & 0x7F);
        value >>= 7;
        out += value ? static_cast<char>(byte | 0x80) : byte;
    } while (value);
}

std::uint64_t PackedRecords::TakeNumber(std::string_view& in) {
    std::uint64_t value = 0;
    for (unsigned shift = 0; !in.empty() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
    }
    return value;
}

void PackedRecords::Append(std::string_view record) {
    std::string prefix;
    AppendNumber(prefix, record.size());
    const std::size_t total = prefix.size() + record.size();
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < total) {
        Block block;
        block.size = std::max(BlockBytes, total);
        // Left uninitialised: a page of a block takes memory only once records reach it.
        block.bytes.reset(new char[block.size]);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    if (count_ % MarkEvery == 0)
        marks_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.used)});
    std::memcpy(block.bytes.get() + block.used, prefix.data(), prefix.size());
    if (!record.empty()) std::memcpy(block.bytes.get() + block.used + prefix.size(), record.data(), record.size());
    block.used += total;
    ++count_;
}

void PackedRecords::Clear() {
    blocks_.clear();
    marks_.clear();
    count_ = 0;
}

std::string_view PackedRecords::At(Place place) const {
    const Block& block = blocks_[place.block];
    std::string_view rest(block.bytes.get() + place.offset, block.used - place.offset);
    const auto length = static_cast<std::size_t>(TakeNumber(rest));
    return rest.substr(0, length);
}

PackedRecords::Place PackedRecords::After(Place place) const {
    const std::string_view record = At(place);
    const std::size_t end = static_cast<std::size_t>(record.data() + record.size() - blocks_[place.block].bytes.get());
    if (end < blocks_[place.block].used) return {place.block, static_cast<std::uint32_t>(end)};
    return {place.block + 1, 0};
}

std::string_view PackedRecords::operator[](std::size_t index) const {
    if (index >= count_) throw std::out_of_range("PackedRecords: no record " + std::to_string(index));
    Place place = marks_[index / MarkEvery];
    for (std::size_t i = index / MarkEvery * MarkEvery; i < index; ++i) place = After(place);
    return At(place);
}

void PackedRecords::Cursor::Next() {
    if (++index_ < records_->count_) place_ = records_->After(place_);
}
