// Nodes of a general tree: each node owns its children, in the order they were added.
#pragma once

#include <memory>
#include <vector>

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
    int Count() const { return static_cast<int>(children_.size()); }
    // Out-of-range indexes are ignored.
    void DeleteChild(int index);
    void ClearChildren();
    // None when the index is out of range.
    TGraphNode* GetChild(int index) const;
    TGraphNode* FirstChild() const { return GetChild(0); }
    TGraphNode* LastChild() const { return GetChild(Count() - 1); }
    // The number of ancestors.
    int Level() const;
    TGraphNode* NextSibling() const;
    int IndexInParent() const;

private:
    std::vector<std::unique_ptr<TGraphNode>> children_;
};
