// TDataSource and TDataLink: the relay between a data set and the controls that show it.
#include "db/DataSource.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// TDataLink.

void TDataLink::DeclareRtti(TClassBuilder<TDataLink>&) {}

// Calls no handler: the descendant that overrides them has already been destroyed at this point.
TDataLink::~TDataLink()
{
    if (FDataSource != nullptr)
        std::erase(FDataSource->FLinks, this);
}

// The link's pointer and the source's FLinks change together, before the handlers run, so
// DataSet() already gives the new data set inside them.
void TDataLink::SetDataSource(TDataSource* Value)
{
    if (Value == FDataSource)
        return;
    if (FDataSource != nullptr)
        std::erase(FDataSource->FLinks, this);
    FDataSource = Value;
    if (FDataSource != nullptr)
        FDataSource->FLinks.push_back(this);
    DataSetChanged();
    StateChanged();
}

TDataSet* TDataLink::DataSet() const noexcept
{
    return FDataSource ? FDataSource->DataSet() : nullptr;
}

bool TDataLink::Active() const noexcept
{
    return FDataSource != nullptr && FDataSource->State() != dsInactive;
}

// ---------------------------------------------------------------------------
// TDataSource.

void TDataSource::DeclareRtti(TClassBuilder<TDataSource>& c)
{
    c.Published("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet);
    c.Published("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled);
    c.Published("AutoEdit", &TDataSource::AutoEdit, &TDataSource::SetAutoEdit);
}

TDataSource::~TDataSource()
{
    if (FDataSet != nullptr)
        std::erase(FDataSet->FDataSources, this);
    FDataSet = nullptr;
    // Clearing the pointers keeps a link that outlives this source from reaching into its freed
    // list. The links are not notified.
    for (TDataLink* Link : std::vector<TDataLink*>(FLinks))
        Link->FDataSource = nullptr;
}

// The data set's FDataSources must mirror FDataSet. The destructor of TDataSet relies on the erase
// here to empty its list.
void TDataSource::SetDataSet(TDataSet* Value)
{
    if (Value == FDataSet)
        return;
    if (FDataSet != nullptr)
        std::erase(FDataSet->FDataSources, this);
    FDataSet = Value;
    if (FDataSet != nullptr)
        FDataSet->FDataSources.push_back(this);
    LinksChanged();
}

void TDataSource::SetEnabled(bool Value)
{
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    LinksChanged();
}

// A disabled source looks the same as one with a closed data set. TDataLink::Active and Edit both
// depend on this.
TDataSetState TDataSource::State() const noexcept
{
    return FDataSet != nullptr && FEnabled ? FDataSet->State() : dsInactive;
}

void TDataSource::Edit()
{
    // dsBrowse also proves that FDataSet is not null, since State gives dsInactive without one.
    if (FAutoEdit && State() == dsBrowse)
        FDataSet->Edit();
}

void TDataSource::LinksChanged()
{
    // Goes over a copy because a handler may join or leave FLinks, which would invalidate an
    // iterator on the list itself.
    for (TDataLink* Link : std::vector<TDataLink*>(FLinks)) {
        Link->DataSetChanged();
        Link->StateChanged();
    }
}

void TDataSource::DataEvent(TDataSet::TDataEvent Event, TField* Field)
{
    if (!FEnabled)
        return;
    // A handler may leave the link list while the event goes round.
    for (TDataLink* Link : std::vector<TDataLink*>(FLinks)) {
        if (std::find(FLinks.begin(), FLinks.end(), Link) == FLinks.end())
            continue;
        switch (Event) {
        case TDataSet::TDataEvent::DataSetChange: Link->DataSetChanged(); break;
        case TDataSet::TDataEvent::RecordChange: Link->RecordChanged(Field); break;
        case TDataSet::TDataEvent::DataSetScroll: Link->DataSetScrolled(); break;
        case TDataSet::TDataEvent::StateChange: Link->StateChanged(); break;
        }
    }
}
