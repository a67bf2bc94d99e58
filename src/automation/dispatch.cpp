#include "automation/dispatch.h"

void RaiseMemberError(std::string_view className, std::string_view member, std::string_view what, HRESULT code)
{
    throw EOleException(std::string(className) + "." + std::string(member) + ": " + std::string(what), code,
                        std::string(className));
}
