/*
 * Keeps a tree node's children compactly: a child whose name and data are both text is stored as a
 * packed record and becomes a node object only when it is first needed. The child's serial, which
 * is its record number, ties together the records, the order of the present children and the map
 * of made nodes. Deleting a child leaves its record in place, so the other serials stay valid
 * until all children are cleared.
 */
#include "ftp/GraphNodes.h"

#include <algorithm>
#include <string_view>

namespace {

// Reads a length and that many bytes, and moves the view past them, so calls must follow the
// stored order, name before data. substr stops at the record's end, which keeps remove_prefix in
// range.
std::string_view TakeText(std::string_view& record) {
    const auto length = static_cast<std::size_t>(PackedRecords::TakeNumber(record));
    const std::string_view text = record.substr(0, length);
    record.remove_prefix(text.size());
    return text;
}

}  // namespace

void TGraphNode::AddChild(const vek::Variant& name, const vek::Variant& data) {
    const auto serial = static_cast<std::uint32_t>(records_.Count());
    const std::string* nameText = name.TextIf();
    const std::string* dataText = data.TextIf();
    if (nameText && dataText) {
        std::string record;
        PackedRecords::AppendNumber(record, nameText->size());
        record += *nameText;
        PackedRecords::AppendNumber(record, dataText->size());
        record += *dataText;
        records_.Append(record);
    } else {
        // The empty record keeps record numbers and serials in step.
        records_.Append({});
        auto child = std::make_unique<TGraphNode>();
        child->Parent = this;
        child->Name = name;
        child->Data = data;
        child->serial_ = serial;
        made_[serial] = std::move(child);
    }
    order_.push_back(serial);
}

// Later calls return the same node, so its address holds until the child is deleted or the
// children are cleared.
TGraphNode* TGraphNode::Child(std::uint32_t serial) const {
    auto& node = made_[serial];
    if (!node) {
        std::string_view record = records_[serial];
        node = std::make_unique<TGraphNode>();
        node->Parent = const_cast<TGraphNode*>(this);
        node->Name = std::string(TakeText(record));
        node->Data = std::string(TakeText(record));
        node->serial_ = serial;
    }
    return node.get();
}

void TGraphNode::DeleteChild(int index) {
    if (index < 0 || index >= Count()) return;
    made_.erase(order_[static_cast<std::size_t>(index)]);
    order_.erase(order_.begin() + index);
}

void TGraphNode::ClearChildren() {
    order_.clear();
    made_.clear();
    records_.Clear();
}

TGraphNode* TGraphNode::GetChild(int index) const {
    return index >= 0 && index < Count() ? Child(order_[static_cast<std::size_t>(index)]) : nullptr;
}

TGraphNode* TGraphNode::FindChild(const std::string& name) const {
    // The serials of the children rise in their order, so one pass over the records reaches them all.
    PackedRecords::Cursor record = records_.Begin();
    std::uint32_t at = 0;
    for (std::uint32_t serial : order_) {
        // With children 0, 2 and 3 left after a deletion, the cursor steps twice to get from
        // record 0 to record 2.
        for (; at < serial; ++at) record.Next();
        auto made = made_.find(serial);
        // A made node is judged by its own Name, since a child with a value that is not text has
        // only an empty record.
        if (made != made_.end()) {
            const std::string* text = made->second->Name.TextIf();
            if (text && *text == name) return made->second.get();
            continue;
        }
        std::string_view rest = record.Record();
        if (TakeText(rest) == name) return Child(serial);
    }
    return nullptr;
}

int TGraphNode::Level() const {
    int level = 0;
    for (const TGraphNode* p = Parent; p; p = p->Parent) ++level;
    return level;
}

int TGraphNode::IndexInParent() const {
    if (!Parent) return -1;
    auto made = Parent->made_.find(serial_);
    // Confirms that the parent holds this very node under the serial, not another one.
    if (made == Parent->made_.end() || made->second.get() != this) return -1;
    auto at = std::find(Parent->order_.begin(), Parent->order_.end(), serial_);
    return at == Parent->order_.end() ? -1 : static_cast<int>(at - Parent->order_.begin());
}

TGraphNode* TGraphNode::NextSibling() const {
    // For the last child the index is out of range and GetChild gives null.
    int index = IndexInParent();
    return index < 0 ? nullptr : Parent->GetChild(index + 1);
}
