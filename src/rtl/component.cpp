#include "rtl/component.h"

#include <algorithm>

const TRttiInstanceType& TObject::StaticClass()
{
    static const TRttiInstanceType& type = *new TRttiInstanceType("TObject", nullptr);
    return type;
}

void TPersistent::DeclareRtti(TClassBuilder<TPersistent>&) {}

void TPersistent::Assign(const TPersistent& source)
{
    throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

void TComponent::DeclareRtti(TClassBuilder<TComponent>& c)
{
    c.Published("Name", &TComponent::Name, &TComponent::SetName);
}

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner != nullptr)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    FDestroying = true;
    // Everyone that holds a link to this component drops it before it goes.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        other->RemoveFromFreeNotifies(this);
        other->Notification(this, TOperation::opRemove);
    }
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        RemoveComponent(child);
        delete child;
    }
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::string& value)
{
    if (value == FName)
        return;
    if (!value.empty() && FOwner != nullptr) {
        TComponent* other = FOwner->FindComponent(value);
        if (other != nullptr && other != this)
            throw EComponentError("A component named " + value + " already exists");
    }
    FName = value;
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FComponents[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const noexcept
{
    if (name.empty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (text::SameText(c->FName, name))
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* child)
{
    if (child == nullptr || child->FOwner == this)
        return;
    if (!child->FName.empty() && FindComponent(child->FName) != nullptr)
        throw EComponentError("A component named " + child->FName + " already exists");
    if (child->FOwner != nullptr)
        child->FOwner->RemoveComponent(child);
    FComponents.push_back(child);
    child->FOwner = this;
    Notification(child, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* child)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), child);
    if (it == FComponents.end())
        return;
    Notification(child, TOperation::opRemove);
    // Notification may have changed the list; find the child again.
    it = std::find(FComponents.begin(), FComponents.end(), child);
    if (it != FComponents.end())
        FComponents.erase(it);
    child->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* other)
{
    if (other == nullptr || other == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end())
        FFreeNotifies.push_back(other);
    if (std::find(other->FFreeNotifies.begin(), other->FFreeNotifies.end(), this) == other->FFreeNotifies.end())
        other->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other)
{
    if (other == nullptr)
        return;
    RemoveFromFreeNotifies(other);
    other->RemoveFromFreeNotifies(this);
}

void TComponent::RemoveFromFreeNotifies(TComponent* other) noexcept
{
    std::erase(FFreeNotifies, other);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == TOperation::opRemove && AComponent != nullptr)
        RemoveFreeNotification(AComponent);
    // Pass the notice on to the owned components, so that siblings drop their links too.
    for (std::size_t i = FComponents.size(); i-- > 0;)
        if (i < FComponents.size() && FComponents[i] != AComponent)
            FComponents[i]->Notification(AComponent, Operation);
}
