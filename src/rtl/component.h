// TObject, TPersistent and TComponent: the base classes of everything that a
// template can name.
//
// A component is created with an owner (or none) and is destroyed with it. Owned
// components live on the heap: the owner deletes them, and a component deleted on
// its own first leaves its owner's list. Names are optional; a name that is not
// empty is unique among the components of one owner, compared without regard to
// ASCII letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rtl/rtti.h"

class TObject {
    RTTI_ROOT_CLASS(TObject)
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    // The name of the object's run-time class, as declared to run-time type information.
    std::string ClassName() const { return std::string(ClassType().Name()); }

    // True when the object's run-time class is cls or descends from it.
    bool InheritsFrom(const TRttiInstanceType& cls) const { return ClassType().InheritsFrom(cls); }
};

// An object whose state can be copied from another of a compatible class.
class TPersistent : public TObject {
    RTTI_CLASS(TPersistent, TObject)
public:
    // Copies source's state into this object. Raises EConvertError ("Cannot assign a
    // TFont to a TStrings") when the classes are not compatible.
    virtual void Assign(const TPersistent& source);
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
    RTTI_CLASS(TComponent, TPersistent)
public:
    // Creates the component as one of owner's components; owner may be null.
    explicit TComponent(TComponent* AOwner);
    // Tells every component that asked for a free notification, destroys the owned
    // components (the last one first) and leaves the owner's list.
    ~TComponent() override;

    TComponent* Owner() const noexcept { return FOwner; }

    const std::string& Name() const noexcept { return FName; }
    // Raises EComponentError when another component of the same owner already has
    // the name (ASCII letter case aside). The empty name is always allowed.
    void SetName(const std::string& value);

    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
    // The owned component at index (from 0); raises EListError when out of range.
    TComponent* Components(int index) const;

    // The component of this name among the components that this component itself owns
    // (not their own components), compared without regard to ASCII letter case; null
    // when there is none or when the name is empty.
    TComponent* FindComponent(std::string_view name) const noexcept;

    // Asks for Notification(other, opRemove) when other is destroyed, also when other
    // has another owner. The request is mutual and is dropped when either goes.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

    // Makes child one of this component's owned components, moving it from its
    // previous owner.
    void InsertComponent(TComponent* child);
    void RemoveComponent(TComponent* child);

protected:
    // Told when a component is inserted into or removed from the owner, or when a
    // component this one asked about is destroyed. Descendants that keep links to other
    // components drop them here; they call the inherited version, which passes the
    // notice on to this component's own components.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

    // True from the start of the destructor on.
    bool IsDestroying() const noexcept { return FDestroying; }

private:
    void RemoveFromFreeNotifies(TComponent* other) noexcept;

    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    bool FDestroying = false;
};
