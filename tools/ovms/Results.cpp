#include "tools/ovms/Results.h"

#include "OVRUDidado.hpp"

namespace ovms {

// The words come from the C++ layer's one list of result codes.

const char* ResultName(int code) {
    const OVRUDidado::ResultCode* row = OVRUDidado::FindResultCode(code);
    return row != nullptr ? row->name : "";
}

const char* ResultMeaning(int code) {
    const OVRUDidado::ResultCode* row = OVRUDidado::FindResultCode(code);
    return row != nullptr ? row->meaning : "";
}

std::string DescribeResult(int code) {
    const std::string name = ResultName(code);
    const std::string meaning = ResultMeaning(code);
    std::string text = name.empty() ? "agent status " + std::to_string(code)
                                    : name + " (" + std::to_string(code) + ")";
    if (!meaning.empty()) text += ": " + meaning;
    return text;
}

}  // namespace ovms
