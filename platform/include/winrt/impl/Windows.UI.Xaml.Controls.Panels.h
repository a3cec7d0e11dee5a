/*
 * Builds the containers of the element tree: each element holds its children as shared pointers
 * and links them back to itself. Changes go through ChildCollection or Border's Child setter,
 * markup reaches the same storage by property name through SetObjectValue, and VisitChildren hands
 * the children to tree walks.
 */
#pragma once
// Layout containers. Their layout values (rows, spacing, alignment, margins) are kept for a
// presenter; the element tree is what the program and its tests work with.
#include <winrt/Windows.UI.Xaml.h>

namespace winrt::Windows::UI::Xaml::Controls {

class Panel : public FrameworkElement {
public:
    // The collection just stores the owner pointer here, so nothing of the unfinished object is
    // read before construction ends.
    Panel() : children_(this) {}
    ChildCollection<UIElement>& Children() noexcept { return children_; }
    const ChildCollection<UIElement>& Children() const noexcept { return children_; }

    void VisitChildren(const ChildVisitor& visit) const override { children_.Visit(visit); }
    std::wstring_view ContentProperty() const override { return L"Children"; }
    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

private:
    ChildCollection<UIElement> children_;
};

class RowDefinition final : public DependencyObject {};
class ColumnDefinition final : public DependencyObject {};

class Grid final : public Panel {
public:
    // Definitions get the grid as their parent, yet the inherited VisitChildren walks Children
    // alone, so a tree walk does not reach rows or columns.
    Grid() : rows_(this), columns_(this) {}
    ChildCollection<RowDefinition>& RowDefinitions() noexcept { return rows_; }
    ChildCollection<ColumnDefinition>& ColumnDefinitions() noexcept { return columns_; }

    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

private:
    ChildCollection<RowDefinition> rows_;
    ChildCollection<ColumnDefinition> columns_;
};

class StackPanel final : public Panel {};

class Border final : public FrameworkElement {
public:
    std::shared_ptr<UIElement> Child() const { return child_; }
    void Child(const std::shared_ptr<UIElement>& value);

    void VisitChildren(const ChildVisitor& visit) const override {
        // An empty border makes no call, so visitors get no null child.
        if (child_) visit(child_);
    }
    std::wstring_view ContentProperty() const override { return L"Child"; }
    bool SetObjectValue(std::wstring_view property, const std::shared_ptr<DependencyObject>& value) override;

private:
    std::shared_ptr<UIElement> child_;
};

}  // namespace winrt::Windows::UI::Xaml::Controls
