/*
 * Builds and walks a tree whose nodes own their children, with Parent as a non-owning link back
 * up.
 */
#include "ftp/GraphNodes.h"

void TGraphNode::AddChild(const vek::Variant& name, const vek::Variant& data) {
    auto child = std::make_unique<TGraphNode>();
    child->Parent = this;
    child->Name = name;
    child->Data = data;
    children_.push_back(std::move(child));
}

void TGraphNode::DeleteChild(int index) {
    if (index >= 0 && index < Count()) children_.erase(children_.begin() + index);
}

void TGraphNode::ClearChildren() {
    for (int i = Count() - 1; i >= 0; --i) DeleteChild(i);
}

TGraphNode* TGraphNode::GetChild(int index) const {
    return index >= 0 && index < Count() ? children_[static_cast<std::size_t>(index)].get() : nullptr;
}

int TGraphNode::Level() const {
    int level = 0;
    for (const TGraphNode* p = Parent; p; p = p->Parent) ++level;
    return level;
}

int TGraphNode::IndexInParent() const {
    // A root has no siblings, so -1 also makes NextSibling return null.
    if (!Parent) return -1;
    for (int i = 0; i < Parent->Count(); ++i)
        if (Parent->GetChild(i) == this) return i;
    return -1;
}

TGraphNode* TGraphNode::NextSibling() const {
    int index = IndexInParent();
    // For the last child, index + 1 is out of range and GetChild returns null. IndexInParent scans
    // the siblings, so walking a long list this way takes quadratic time.
    return index < 0 ? nullptr : Parent->GetChild(index + 1);
}
