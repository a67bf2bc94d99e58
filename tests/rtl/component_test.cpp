#include <gtest/gtest.h>

#include "rtl/component.h"

namespace {

// A component that keeps a link to another one, as a data source keeps its data set.
class TLinker : public TComponent {
    RTTI_CLASS(TLinker, TComponent)
public:
    using TComponent::TComponent;
    TComponent* Target = nullptr;
    void SetTarget(TComponent* value)
    {
        Target = value;
        if (value != nullptr)
            value->FreeNotification(this);
    }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        if (Operation == TOperation::opRemove && AComponent == Target)
            Target = nullptr;
    }
};

// Counts its own destruction into a shared log.
class TTracked : public TComponent {
    RTTI_CLASS(TTracked, TComponent)
public:
    TTracked(TComponent* owner, std::vector<std::string>* log, std::string tag)
        : TComponent(owner), FLog(log), FTag(std::move(tag))
    {
    }
    ~TTracked() override { FLog->push_back(FTag); }

private:
    std::vector<std::string>* FLog;
    std::string FTag;
};

}  // namespace

void TLinker::DeclareRtti(TClassBuilder<TLinker>&) {}
void TTracked::DeclareRtti(TClassBuilder<TTracked>&) {}

TEST(Component, OwnerDestroysOwnedComponentsLastFirst)
{
    std::vector<std::string> log;
    auto* root = new TTracked(nullptr, &log, "root");
    new TTracked(root, &log, "a");
    auto* b = new TTracked(root, &log, "b");
    new TTracked(b, &log, "b.child");
    EXPECT_EQ(root->ComponentCount(), 2);
    delete root;
    EXPECT_EQ(log, (std::vector<std::string>{"root", "b", "b.child", "a"}));
}

TEST(Component, ComponentDestroyedAloneLeavesItsOwner)
{
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    delete a;
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
    EXPECT_THROW(owner.Components(1), EListError);
}

TEST(Component, FindComponentFoldsAsciiLettersOnly)
{
    TComponent owner(nullptr);
    auto* memo = new TComponent(&owner);
    memo->SetName("Memo1");
    auto* umlaut = new TComponent(&owner);
    umlaut->SetName("Größe");
    auto* grandchild = new TComponent(memo);
    grandchild->SetName("Inner");

    EXPECT_EQ(owner.FindComponent("memo1"), memo);
    EXPECT_EQ(owner.FindComponent("MEMO1"), memo);
    EXPECT_EQ(owner.FindComponent("Größe"), umlaut);
    EXPECT_EQ(owner.FindComponent("GRÖSSE"), nullptr);  // no folding beyond ASCII
    EXPECT_EQ(owner.FindComponent("GRößE"), umlaut);    // ASCII letters fold, ö and ß stay
    EXPECT_EQ(owner.FindComponent("Inner"), nullptr);   // only the owner's own components
    EXPECT_EQ(owner.FindComponent(""), nullptr);
}

TEST(Component, NamesAreUniqueButUnnamedComponentsMayShareAnOwner)
{
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    a->SetName("Panel1");
    auto* b = new TComponent(&owner);
    try {
        b->SetName("PANEL1");
        FAIL() << "duplicate name accepted";
    } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message, "A component named PANEL1 already exists");
    }
    EXPECT_EQ(b->Name(), "");
    new TComponent(&owner);
    new TComponent(&owner);
    EXPECT_EQ(owner.ComponentCount(), 4);
}

TEST(Component, FreeNotificationDropsLinksWhateverTheDestructionOrder)
{
    TComponent window(nullptr);
    auto* linker = new TLinker(&window);
    {
        TComponent elsewhere(nullptr);  // a target with another owner
        auto* target = new TComponent(&elsewhere);
        linker->SetTarget(target);
    }
    EXPECT_EQ(linker->Target, nullptr);

    auto* sibling = new TComponent(&window);
    linker->SetTarget(sibling);
    delete sibling;
    EXPECT_EQ(linker->Target, nullptr);

    // The linker going first must not leave the target pointing back at it.
    auto* target = new TComponent(&window);
    linker->SetTarget(target);
    delete linker;
    delete target;
    EXPECT_EQ(window.ComponentCount(), 0);
}

TEST(Component, ClassNameComesFromTheRunTimeClass)
{
    TComponent owner(nullptr);
    TComponent* linker = new TLinker(&owner);
    EXPECT_EQ(linker->ClassName(), "TLinker");
    EXPECT_TRUE(linker->InheritsFrom(TComponent::StaticClass()));
    EXPECT_FALSE(owner.InheritsFrom(TLinker::StaticClass()));
}
