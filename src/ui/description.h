// Window descriptions: the text from which a window and its components are built.
//
// A description is a tree of object blocks. Each names a component and its registered
// class, sets published properties by name and nests the blocks of the controls that
// sit inside it (see docs/window-descriptions.md for the whole syntax):
//
//     object Form1: TForm1
//       Caption = "Components and Properties"
//       ClientWidth = 278
//       Font.Name = "Tahoma"
//       OnCreate = FormCreate
//       object Memo1: TMemo
//         Anchors = [akLeft, akTop, akRight]
//         Lines = (
//           "first line"
//           "second line"
//         )
//       end
//     end
//
// The reader creates each class by name, owned by the root whatever block it is nested
// in, puts controls inside the control of the enclosing block, sets the properties
// through run-time type information and binds events to the root's published methods.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/component.h"
#include "rtl/exceptions.h"

// A description that cannot be read or does not fit the classes it names; the message
// gives the source and line.
class EReadError : public Exception { using Exception::Exception; };

struct TDescriptionObject;

// One value of a property assignment.
struct TDescriptionValue {
    enum TKind { Identifier, String, Integer, Float, Set, StringList, Collection, Binary };
    TKind Kind = Identifier;
    std::string Text;                      // Identifier, String, Float (as written)
    std::int64_t Number = 0;               // Integer
    std::vector<std::string> Items;        // Set (identifiers), StringList (strings)
    std::vector<TDescriptionObject> CollectionItems;  // Collection: each item's properties
    std::string Bytes;                     // Binary
};

struct TDescriptionProperty {
    std::string Name;  // a dotted path ("Font.Name") names a property of a property's object
    TDescriptionValue Value;
    int Line = 0;
};

struct TDescriptionObject {
    std::string Name;
    std::string ClassName;
    std::vector<TDescriptionProperty> Properties;
    std::vector<TDescriptionObject> Children;
    int Line = 0;
};

// Parses a description; Source names it in error messages. Raises EReadError.
TDescriptionObject ParseDescription(std::string_view Text, const std::string& Source);

// Makes a description known by the class of its root object; one compiled into the
// program (a resource under ":/forms/") is found without it. Raises EReadError.
void RegisterDescription(std::string_view Text, const std::string& Source);
// The description whose root is of this class. Raises EReadError when there is none.
const TDescriptionObject& FindDescription(std::string_view ClassName);

// Builds Root's components and sets Root's and their properties from Description.
// Sizes and positions are multiplied by Scale (1 at 96 dots per inch). Raises
// EReadError for an unknown class, property, value, event handler or component.
void ReadComponentDescription(TComponent& Root, const TDescriptionObject& Description, double Scale = 1.0);

// How a description fills a collection ("< item ... end >"): Clear empties it, Add
// appends one item and returns it, and the item's properties are then set by name.
struct TCollectionAdapter {
    std::function<void(TObject& Collection)> Clear;
    std::function<TPersistent&(TObject& Collection)> Add;
};
// Makes objects of Class (and its descendants) fillable as collections.
void RegisterCollectionClass(const TRttiInstanceType& Class, TCollectionAdapter Adapter);

// Data that a description carries in binary form ("Data = { 0A 1B ... }") and that no
// published property holds: Reader receives the bytes for a component of Class (or a
// descendant) when its description assigns Name.
using TBinaryPropertyReader = std::function<void(TObject& Instance, const std::string& Bytes)>;
void RegisterBinaryProperty(const TRttiInstanceType& Class, std::string Name, TBinaryPropertyReader Reader);
