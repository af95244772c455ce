// The greedy decoder's choice: where the largest of a row of scores is.
#ifndef QUILLVANE_FIRST_LARGEST_H
#define QUILLVANE_FIRST_LARGEST_H

#include <cstddef>
#include <cstdint>

namespace quillvane {

// Position of the first largest of `count` scores, scores that are not numbers left out;
// 0 when there are none or none is a number.
int64_t first_largest(const float* scores, size_t count);

}  // namespace quillvane

#endif  // QUILLVANE_FIRST_LARGEST_H
