// Nodes of a general tree: each node owns its children, in the order they were added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ftp/PackedRecords.h"
#include "platform/text/Variant.h"

class TGraphNode {
public:
    TGraphNode() = default;
    virtual ~TGraphNode() = default;
    TGraphNode(const TGraphNode&) = delete;
    TGraphNode& operator=(const TGraphNode&) = delete;

    TGraphNode* Parent = nullptr;
    vek::Variant Name;
    vek::Variant Data;

    void AddChild(const vek::Variant& name, const vek::Variant& data);
    int Count() const { return static_cast<int>(order_.size()); }
    // Out-of-range indexes are ignored.
    void DeleteChild(int index);
    void ClearChildren();
    // None when the index is out of range.
    TGraphNode* GetChild(int index) const;
    TGraphNode* FirstChild() const { return GetChild(0); }
    TGraphNode* LastChild() const { return GetChild(Count() - 1); }
    // The first child whose name is this text, or none.
    TGraphNode* FindChild(const std::string& name) const;
    // The number of ancestors.
    int Level() const;
    TGraphNode* NextSibling() const;
    int IndexInParent() const;

private:
    // A child with a text as name and data is made as a node only when it is first reached; until then it is a
    // packed record of the two, so a folder listed with a million subfolders costs little more than their names.
    TGraphNode* Child(std::uint32_t serial) const;
    std::vector<std::uint32_t> order_;  // the children by the serial of their record, in order
    PackedRecords records_;             // by serial; a child made at once has an empty one
    mutable std::unordered_map<std::uint32_t, std::unique_ptr<TGraphNode>> made_;
    std::uint32_t serial_ = 0;  // in the parent
};
