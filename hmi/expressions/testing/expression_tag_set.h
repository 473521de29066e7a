// The fixed tag set that the expression case table and the differential fuzz target evaluate over: tags
// whose names look like numbers, single letters and keywords, tags with bad statuses, sub-fields, text,
// infinite and very large values, array elements, and a list of caller variables (one hidden by a tag, one
// hiding a function).
#pragma once

#include <cstdint>
#include <memory>

namespace hmi {
class CTagDatabase;
}

namespace hmi::exprref {

// This panel's local node name in the set.
inline constexpr const char16_t* kTagSetLocalNode = u"Node1";

// A fresh, bound tag database holding the set.
std::unique_ptr<CTagDatabase> MakeExpressionTagSet();

// The caller variables: names and values (kTagSetVariableCount of each).
inline constexpr int32_t kTagSetVariableCount = 5;
extern const char16_t* const kTagSetVariableNames[kTagSetVariableCount];
extern const double kTagSetVariableValues[kTagSetVariableCount];

// Tag names that the grammar-guided fuzz generator picks from (references, sub-fields, elements).
inline constexpr int32_t kTagSetReferenceCount = 30;
extern const char16_t* const kTagSetReferences[kTagSetReferenceCount];

}  // namespace hmi::exprref
