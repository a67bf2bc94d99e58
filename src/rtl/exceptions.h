// The exception family of the run-time library.
//
// Every failure in Sheetcast is reported by raising one of these. Each carries a
// message that a user can act on; the application's error box shows Message as it
// stands (adding a final full stop where it lacks one).
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    ~Exception() override = default;

    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

// A text that does not read as a number or date; a value that cannot be converted.
class EConvertError : public Exception { using Exception::Exception; };

// A cast to a class that the object is not an instance of ("Invalid class typecast").
class EInvalidCast : public Exception { using Exception::Exception; };

// A property read through run-time type information that has no reader; the
// message is the property's name.
class EPropWriteOnly : public Exception { using Exception::Exception; };

// A property written through run-time type information that has no writer.
class EPropReadOnly : public Exception { using Exception::Exception; };

// A variant that cannot be converted to the type asked for.
class EVariantError : public Exception { using Exception::Exception; };
class EVariantTypeCastError : public EVariantError { using EVariantError::EVariantError; };

// Ownership and naming of components: a duplicate name, an invalid name.
class EComponentError : public Exception { using Exception::Exception; };

// An index outside a list's bounds.
class EListError : public Exception { using Exception::Exception; };

// A file that cannot be opened: "Cannot open file "<path>". <reason>".
class EFOpenError : public Exception { using Exception::Exception; };

// A file that cannot be read or written once open.
class EInOutError : public Exception { using Exception::Exception; };

// A required argument that was not given (a missing owner, an empty handle).
class EArgumentError : public Exception { using Exception::Exception; };
