/*
 * Checks a tensor class that joins shape, element type and name to a buffer of its own, and its
 * exchange with ONNX Runtime. Tables fix how ONNX types map to the library's codes and how many
 * bytes each code takes. Further tests take tensors through construction, copy, move and
 * assignment, comparing buffer addresses to tell a handed-over buffer from a copied one. The ONNX
 * Runtime tests send a tensor out as a value that borrows the buffer and bring it back through a
 * constructor that copies. Refusals are expected as exceptions, in several tests with their exact
 * text.
 */
#include "core/ort-utils/quillvane-tensor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/case-name.h"
#include "tests/core/ort-utils/ort-test-support.h"

namespace quillvane {
namespace {

using testing_ort::api;

// Comparisons with NaN such as < and > are false, which is why argmax needs cases of its own for
// it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// In rejected rows bytes is only a filler, because the test returns before reading it.
struct OrtTypeCase {
  ONNXTensorElementDataType type;
  int code;   // -1: rejected by every lookup
  int bytes;  // bytes per element
};

void PrintTo(const OrtTypeCase& c, std::ostream* out) { *out << "ONNX type " << c.type; }

class QuillvaneTensorOrtTypes : public ::testing::TestWithParam<OrtTypeCase> {};

TEST_P(QuillvaneTensorOrtTypes, MapToCodeAndSizeOrAreRejected) {
  const OrtTypeCase c = GetParam();
  // Both lookups must refuse the same types, or a caller could get a size for a type that has no
  // code. Returning here also keeps -1 from being cast to an unsigned code.
  if (c.code < 0) {
    EXPECT_THROW(ort_dtype_to_quillvane_dtype(c.type), std::runtime_error);
    EXPECT_THROW(ort_dtype_to_bytes_per_element(c.type), std::runtime_error);
    return;
  }
  EXPECT_EQ(ort_dtype_to_quillvane_dtype(c.type), static_cast<uint32_t>(c.code));
  EXPECT_EQ(ort_dtype_to_bytes_per_element(c.type), static_cast<size_t>(c.bytes));
}

// UINT8 and UINT16 do get codes 7 and 8 here, although the size lookup by code refuses both, so
// having a code does not mean that a tensor can store the type.
INSTANTIATE_TEST_SUITE_P(AllTypes, QuillvaneTensorOrtTypes,
                         ::testing::Values(OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED, -1, 0},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 1, 4},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, 7, 1},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8, -1, 0},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16, 8, 2},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16, -1, 0},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, 5, 4},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 6, 8},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING, -1, 0},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, 11, 1},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, 0, 2},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE, 2, 8},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32, 9, 4},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64, 10, 8},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64, -1, 0},
                                           OrtTypeCase{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FN, -1, 0}),
                         [](const auto& info) {
                           // The number is the enum value plus one: FLOAT has value 1 and becomes
                           // "Type2".
                           return "Type" + std::to_string(static_cast<int>(info.param.type) + 1);
                         });

TEST(QuillvaneTensor, CodeSizesCoverOnlyStorableCodes) {
  // The position is the code and -1 marks a refused one: code 0 takes 2 bytes, code 11 takes 1,
  // and 3, 4, 7, 8 and 12 must throw.
  const int expected[] = {2, 4, 8, -1, -1, 4, 8, -1, -1, 4, 8, 1, -1};
  for (uint32_t code = 0; code < std::size(expected); ++code) {
    SCOPED_TRACE(code);
    if (expected[code] < 0) {
      // The inner catch checks the text and rethrows, so that EXPECT_THROW can still check the
      // type; without the rethrow it would report that nothing was thrown.
      EXPECT_THROW(
          {
            try {
              quillvane_dtype_to_bytes_per_element(code);
            } catch (const std::runtime_error& e) {
              EXPECT_STREQ(e.what(), "Unsupported tensor type");
              throw;
            }
          },
          std::runtime_error);
      // The constructor has to refuse the code even when there is no data to copy.
      EXPECT_THROW(QuillvaneTensor({1}, code, nullptr, "x"), std::runtime_error);
    } else {
      EXPECT_EQ(quillvane_dtype_to_bytes_per_element(code), static_cast<size_t>(expected[code]));
    }
  }
}

TEST(QuillvaneTensor, ElementCountIsTheProductOfDimensions) {
  EXPECT_EQ(QuillvaneTensor({7}, QUILLVANE_DTYPE_FLOAT32, nullptr, "v").element_count(), 7);
  // A zero among the dimensions is allowed and makes the product 0, unlike a shape with no
  // dimensions, which is refused.
  EXPECT_EQ(QuillvaneTensor({2, 0, 3}, QUILLVANE_DTYPE_FLOAT32, nullptr, "e").element_count(), 0);
  EXPECT_EQ(QuillvaneTensor({2, 3, 4}, QUILLVANE_DTYPE_INT64, nullptr, "i").element_count(), 24);
}

TEST(QuillvaneTensor, HoldsAPrivateCopyOfTheDataOrZeros) {
  std::vector<int64_t> source{1, -2, 3, -4, 5, -6};
  const QuillvaneTensor held({2, 3}, QUILLVANE_DTYPE_INT64, source.data(), "ids");
  // Changed after construction: had the tensor kept the caller's pointer, its first element would
  // now read 99.
  source[0] = 99;
  ASSERT_NE(held.tensor, nullptr);
  EXPECT_EQ(held.tensor->dtype, QUILLVANE_DTYPE_INT64);
  EXPECT_EQ(held.tensor->ndims, 2u);
  EXPECT_EQ(held.shape, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(std::vector<int64_t>(held.data_as<int64_t>(), held.data_as<int64_t>() + 6),
            (std::vector<int64_t>{1, -2, 3, -4, 5, -6}));

  // Null data means zero filling. Four elements of 2 bytes give the 8 bytes counted below.
  const QuillvaneTensor zeros({4}, QUILLVANE_DTYPE_FLOAT16, nullptr, "half");
  const auto* bytes = zeros.data_as<uint8_t>();
  EXPECT_EQ(std::count(bytes, bytes + 8, 0), 8);
}

TEST(QuillvaneTensor, CopyIsDeepAndNamedAfterItsSource) {
  const std::vector<float> values{0.5f, 1.5f};
  const QuillvaneTensor original({1, 2}, QUILLVANE_DTYPE_FLOAT32, values.data(), "logits");
  QuillvaneTensor copy(original);
  EXPECT_EQ(copy.name, "constructor copy of logits");
  EXPECT_EQ(copy.shape, original.shape);
  EXPECT_EQ(copy.dtype(), QUILLVANE_DTYPE_FLOAT32);
  // Distinct buffers are a precondition for the write below; with a shared one it would change the
  // original as well.
  ASSERT_NE(copy.data(), original.data());
  copy.data_as<float>()[0] = 7.0f;
  EXPECT_EQ(original.data_as<float>()[0], 0.5f);
  EXPECT_EQ(copy.data_as<float>()[1], 1.5f);
}

struct ArgmaxCase {
  std::vector<float> values;
  int64_t expected;
};

// Shows the input values in failure messages, since the struct has no name field.
void PrintTo(const ArgmaxCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.values); }

class QuillvaneTensorArgmax : public ::testing::TestWithParam<ArgmaxCase> {};

TEST_P(QuillvaneTensorArgmax, FindsFirstLargestAndNeverNaN) {
  const auto& values = GetParam().values;
  // The values lie in one row, so the expected index counts straight through the buffer. The empty
  // case gives shape {1, 0}.
  const QuillvaneTensor held({1, static_cast<int64_t>(values.size())}, QUILLVANE_DTYPE_FLOAT32, values.data(), "v");
  EXPECT_EQ(held.argmax(), GetParam().expected);
}

// A tie goes to the first: {1, 3, 3, 2} gives 1. The all-negative row fails if the search starts
// from 0 as the largest value. A leading NaN must not become the first candidate, since nothing
// compares greater than it: {NaN, 1, NaN, 2} gives 3. An empty tensor gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, QuillvaneTensorArgmax,
                         ::testing::Values(ArgmaxCase{{1.0f, 3.0f, 3.0f, 2.0f}, 1}, ArgmaxCase{{4.0f}, 0},
                                           ArgmaxCase{{-5.0f, -1.0f, -3.0f}, 1},
                                           ArgmaxCase{{kNaN, 1.0f, kNaN, 2.0f}, 3}, ArgmaxCase{{2.0f, kNaN, 1.0f}, 0},
                                           ArgmaxCase{{}, 0}),
                         [](const auto& info) {
                           std::string name;
                           for (const float value : info.param.values) {
                             name += (name.empty() ? "" : "_") + quillvane::test::numberName(value);
                           }
                           // GoogleTest does not accept an empty test name, which the case without
                           // values would otherwise produce.
                           return name.empty() ? std::string("Empty") : name;
                         });

TEST(QuillvaneTensor, ArgmaxOfNonFloatTensorThrows) {
  const QuillvaneTensor ids({3}, QUILLVANE_DTYPE_INT64, nullptr, "ids");
  EXPECT_THROW(
      {
        try {
          ids.argmax();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Tensor is not float32");
          throw;
        }
      },
      std::runtime_error);
}

class QuillvaneTensorOrt : public testing_ort::OrtSessionFixture {
 protected:
  // A value that ONNX Runtime allocates and owns, of the given type and shape.
  OrtValue* ort_owned_value(ONNXTensorElementDataType type, const std::vector<int64_t>& shape) {
    // The default allocator belongs to ONNX Runtime and must not be released, so only the returned
    // value is left for the caller to release.
    OrtAllocator* allocator = nullptr;
    EXPECT_EQ(api()->GetAllocatorWithDefaultOptions(&allocator), nullptr);
    OrtValue* value = nullptr;
    EXPECT_EQ(api()->CreateTensorAsOrtValue(allocator, shape.data(), shape.size(), type, &value), nullptr);
    return value;
  }
};

TEST_F(QuillvaneTensorOrt, ValueBorrowsTheTensorBufferAndConvertsBackByCopy) {
  const std::vector<int32_t> ids{5, 6, 7, 8, 9, 10};
  const QuillvaneTensor held({2, 3}, QUILLVANE_DTYPE_INT32, ids.data(), "ids");
  // The value points into the buffer of held, so held has to outlive it.
  OrtValue* value = held.create_ort_value(api(), memory_info);
  ASSERT_NE(value, nullptr);
  void* borrowed = nullptr;
  ASSERT_EQ(api()->GetTensorMutableData(value, &borrowed), nullptr);
  EXPECT_EQ(borrowed, held.data());

  const QuillvaneTensor back(api(), value, "back");
  // Releasing the value leaves the borrowed buffer alone, and back must not need the value any
  // more.
  api()->ReleaseValue(value);
  EXPECT_EQ(back.name, "back");
  EXPECT_EQ(back.shape, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(back.dtype(), QUILLVANE_DTYPE_INT32);
  EXPECT_NE(back.data(), held.data());
  // Six int32 elements, 24 bytes, survive the way out and back unchanged.
  EXPECT_EQ(std::memcmp(back.data(), ids.data(), ids.size() * sizeof(int32_t)), 0);
}

TEST_F(QuillvaneTensorOrt, SmallUnsignedValuesCannotBeHeld) {
  // These are the two types that have a code but no storable size, so the constructor fails only
  // after the type lookup has accepted them.
  for (const auto type : {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16}) {
    OrtValue* value = ort_owned_value(type, {4});
    try {
      QuillvaneTensor held(api(), value, "bytes");
      ADD_FAILURE() << "no exception for type " << type;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported tensor type");
    }
    // The value still belongs to the test when the constructor throws, so it is released on both
    // paths.
    api()->ReleaseValue(value);
  }
}

// A tensor always has storage: a value of rank 0 and an empty shape are refused by an
// error, with nothing written (the C interface writes the one failure line).
TEST_F(QuillvaneTensorOrt, RankZeroValuesAndEmptyShapesAreRefusedSilently) {
  // An empty shape makes a scalar: it holds one float but has no dimensions.
  OrtValue* value = ort_owned_value(ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, {});
  ::testing::internal::CaptureStderr();
  try {
    QuillvaneTensor held(api(), value, "scalar");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Tensor 'scalar' from ONNX Runtime has no dimensions");
  }
  try {
    const QuillvaneTensor empty({}, QUILLVANE_DTYPE_FLOAT32, nullptr, "empty");
    // This refusal is std::invalid_argument, which does not derive from std::runtime_error, so a
    // handler for the error above would miss it.
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Tensor 'empty' has an empty shape");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  api()->ReleaseValue(value);
}

TEST_F(QuillvaneTensorOrt, MovedFromTensorRefusesConversion) {
  QuillvaneTensor tensor({2}, QUILLVANE_DTYPE_FLOAT32, nullptr, "moved");
  const QuillvaneTensor taken(std::move(tensor));
  // A moved-from tensor holds a null pointer, so both calls must test for it and throw instead of
  // reading through it.
  EXPECT_THROW(tensor.create_ort_value(api(), memory_info), std::runtime_error);  // NOLINT(bugprone-use-after-move)
  EXPECT_THROW(tensor.argmax(), std::runtime_error);
}

TEST(QuillvaneTensor, MoveAndAssignmentKeepSingleOwnership) {
  const float one = 1.0f;
  QuillvaneTensor a({1}, QUILLVANE_DTYPE_FLOAT32, &one, "a");
  void* buffer = a.data();
  QuillvaneTensor b(std::move(a));
  // The same address shows that the buffer changed hands and was not copied.
  EXPECT_EQ(b.data(), buffer);
  // The source must let go of the buffer, or both destructors would release it.
  EXPECT_EQ(a.tensor, nullptr);  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
  QuillvaneTensor c({2}, QUILLVANE_DTYPE_FLOAT32, nullptr, "c");
  // The target starts with two elements and ends with shape {1}, so assignment has to replace the
  // storage as well as the values, and with a buffer separate from the source's.
  c = b;
  EXPECT_NE(c.data(), b.data());
  EXPECT_EQ(c.shape, (std::vector<int64_t>{1}));
  EXPECT_EQ(c.data_as<float>()[0], 1.0f);
}

}  // namespace
}  // namespace quillvane
