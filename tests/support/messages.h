// The message of the Exception that a piece of code raises, for tests that check the text
// a user would read.
#pragma once

#include <string>

#include "rtl/exceptions.h"

namespace testing_support {

template <class F>
std::string MessageOf(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(no error)";
}

}  // namespace testing_support
