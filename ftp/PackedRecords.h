// A sequence of byte strings held back to back: what a long listing keeps of each entry costs its bytes and a
// length of one or two bytes, not a heap block of its own. Records go into blocks of 1 MiB that are never moved
// or copied to grow (a record larger than a block gets one of its own size); the place of every 64th record is
// marked, so reaching record i reads at most 63 lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PackedRecords {
    struct Place {
        std::uint32_t block = 0, offset = 0;
    };

public:
    void Append(std::string_view record);
    void Clear();
    std::size_t Count() const { return count_; }
    std::string_view operator[](std::size_t index) const;

    // Numbers inside a record: 7-bit groups, lowest first, each but the last with its top bit set.
    static void AppendNumber(std::string& out, std::uint64_t value);
    // Reads a number from the front of `in` and drops it there.
    static std::uint64_t TakeNumber(std::string_view& in);

    // Reads the records in order.
    class Cursor {
    public:
        bool AtEnd() const { return index_ >= records_->count_; }
        std::string_view Record() const { return records_->At(place_); }
        void Next();

    private:
        friend class PackedRecords;
        explicit Cursor(const PackedRecords& records) : records_(&records) {}
        const PackedRecords* records_;
        std::size_t index_ = 0;
        Place place_;
    };
    Cursor Begin() const { return Cursor(*this); }

    // Hands each record in order to take(record) and lets each block go once its last record was taken, so the
    // records can become something else without being held twice; empty afterwards, also when take raises.
    template <class Take>
    void TakeEach(Take&& take) {
        try {
            for (Cursor cursor = Begin(); !cursor.AtEnd();) {
                const std::uint32_t block = cursor.place_.block;
                take(cursor.Record());
                cursor.Next();
                if (cursor.AtEnd() || cursor.place_.block != block) blocks_[block].bytes.reset();
            }
        } catch (...) {
            Clear();
            throw;
        }
        Clear();
    }

    static constexpr std::size_t BlockBytes = 1024 * 1024;
    static constexpr std::size_t MarkEvery = 64;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0, size = 0;
    };
    std::string_view At(Place place) const;
    // The place of the record after the one at `place`: in the same block, or at the start of the next.
    Place After(Place place) const;

    std::vector<Block> blocks_;
    std::vector<Place> marks_;
    std::size_t count_ = 0;
};
