// The JNI entry point against a fake JVM: the argument checks, every JNI call and every allocation
// failing in turn, and what the method may and may not do on each path.
//
// The fake's function table is zero except for the few functions the binding is meant to use, so
// a call to any other JNI function crashes the test. The fake also enforces the JNI rules that
// -Xcheck:jni would: no JNI call but the exception-safe ones while an exception is pending, the
// elements released once with the pointer that was handed out, and no write to an array the method
// did not create.
#include <gtest/gtest.h>
#include <jni.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault_memory.h"
#include "kernel_list.h"
#include "stats.h"
#include "vardelune_FilterSequence.h"

namespace vardelune {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The JNI call that the fake makes fail, leaving the exception a JVM would leave pending.
enum class JniFault {
  None,
  NewDoubleArray,          // OutOfMemoryError
  GetDoubleArrayElements,  // OutOfMemoryError
  SetDoubleArrayRegion,    // ArrayIndexOutOfBoundsException
  FindClass,               // NoClassDefFoundError
};

class FakeJvm {
 public:
  struct Array {
    std::vector<double> values;
    bool createdByCall = false;  // made by NewDoubleArray during the call
  };
  struct Elements {
    Array* array;
    std::unique_ptr<double[]> copy;  // exactly values.size() doubles, so ASan sees an over-read
  };
  struct Write {
    Array* array;
    jsize start;
    std::vector<double> values;
  };

  explicit FakeJvm(JniFault fault = JniFault::None) : fault_(fault) {
    table_.GetArrayLength = &GetArrayLength;
    table_.NewDoubleArray = &NewDoubleArray;
    table_.GetDoubleArrayElements = &GetDoubleArrayElements;
    table_.ReleaseDoubleArrayElements = &ReleaseDoubleArrayElements;
    table_.SetDoubleArrayRegion = &SetDoubleArrayRegion;
    table_.FindClass = &FindClass;
    table_.ThrowNew = &ThrowNew;
    table_.DeleteLocalRef = &DeleteLocalRef;
    table_.ExceptionCheck = &ExceptionCheck;
    handle_.env.functions = &table_;
    handle_.owner = this;
  }
  FakeJvm(const FakeJvm&) = delete;
  FakeJvm& operator=(const FakeJvm&) = delete;

  JNIEnv* env() { return &handle_.env; }

  jdoubleArray NewArray(std::vector<double> values) {
    arrays_.push_back({std::move(values), false});
    return ToJava(&arrays_.back());
  }
  static Array* FromJava(jobject a) { return reinterpret_cast<Array*>(a); }

  // What the call left behind.
  const std::string& pendingClass() const { return pendingClass_; }
  const std::string& pendingMessage() const { return pendingMessage_; }
  bool thrownByThrowNew() const { return thrownByThrowNew_; }
  int elementsObtained() const { return elementsObtained_; }
  int elementsReleased() const { return elementsReleased_; }
  std::size_t elementsHeld() const { return held_.size(); }
  int arraysCreated() const { return arraysCreated_; }
  int liveClassRefs() const { return liveClassRefs_; }
  const std::vector<Write>& writes() const { return writes_; }
  const std::vector<std::string>& violations() const { return violations_; }

 private:
  struct Handle {
    JNIEnv env;  // first, so that the JNIEnv* the binding gets leads back to the fake
    FakeJvm* owner;
  };
  struct Class {
    std::string name;
  };

  static FakeJvm& Self(JNIEnv* env) { return *reinterpret_cast<Handle*>(env)->owner; }
  static jdoubleArray ToJava(Array* a) { return reinterpret_cast<jdoubleArray>(a); }

  void Leave(const char* cls, const char* message) {
    pendingClass_ = cls;
    pendingMessage_ = message;
    thrownByThrowNew_ = false;
  }
  // Every JNI function not on the short list of exception-safe ones.
  void MustHaveNoPendingException(const char* function) {
    if (!pendingClass_.empty()) {
      violations_.push_back(std::string(function) + " called with " + pendingClass_ + " pending");
    }
  }

  static jsize JNICALL GetArrayLength(JNIEnv* env, jarray array) {
    FakeJvm& self = Self(env);
    self.MustHaveNoPendingException("GetArrayLength");
    return static_cast<jsize>(FromJava(array)->values.size());
  }

  static jdoubleArray JNICALL NewDoubleArray(JNIEnv* env, jsize length) {
    FakeJvm& self = Self(env);
    self.MustHaveNoPendingException("NewDoubleArray");
    if (self.fault_ == JniFault::NewDoubleArray) {
      self.Leave("java/lang/OutOfMemoryError", "Java heap space");
      return nullptr;
    }
    self.arrays_.push_back({std::vector<double>(static_cast<std::size_t>(length), 0.0), true});
    ++self.arraysCreated_;
    return ToJava(&self.arrays_.back());
  }

  static jdouble* JNICALL GetDoubleArrayElements(JNIEnv* env, jdoubleArray array,
                                                 jboolean* isCopy) {
    FakeJvm& self = Self(env);
    self.MustHaveNoPendingException("GetDoubleArrayElements");
    if (self.fault_ == JniFault::GetDoubleArrayElements) {
      self.Leave("java/lang/OutOfMemoryError", "Java heap space");
      return nullptr;
    }
    if (isCopy != nullptr) *isCopy = JNI_TRUE;
    Array* a = FromJava(array);
    auto copy = std::make_unique<double[]>(a->values.size());
    std::copy(a->values.begin(), a->values.end(), copy.get());
    jdouble* elements = copy.get();
    self.held_.push_back({a, std::move(copy)});
    ++self.elementsObtained_;
    return elements;
  }

  // Exception-safe: JNI allows it with an exception pending.
  static void JNICALL ReleaseDoubleArrayElements(JNIEnv* env, jdoubleArray array, jdouble* elems,
                                                 jint mode) {
    FakeJvm& self = Self(env);
    Array* a = FromJava(array);
    for (auto it = self.held_.begin(); it != self.held_.end(); ++it) {
      if (it->copy.get() != elems) continue;
      if (it->array != a) self.violations_.push_back("elements released against another array");
      if (mode != JNI_ABORT) self.violations_.push_back("elements released without JNI_ABORT");
      if (!std::equal(a->values.begin(), a->values.end(), elems, [](double x, double y) {
            return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
          })) {
        self.violations_.push_back("the elements of r were written to");
      }
      self.held_.erase(it);
      ++self.elementsReleased_;
      return;
    }
    self.violations_.push_back("released elements that are not held");
  }

  static void JNICALL SetDoubleArrayRegion(JNIEnv* env, jdoubleArray array, jsize start, jsize len,
                                           const jdouble* buf) {
    FakeJvm& self = Self(env);
    self.MustHaveNoPendingException("SetDoubleArrayRegion");
    Array* a = FromJava(array);
    if (a == nullptr || !a->createdByCall) {
      self.violations_.push_back("SetDoubleArrayRegion on an array the call did not create");
      return;
    }
    if (self.fault_ == JniFault::SetDoubleArrayRegion || start < 0 || len < 0 ||
        static_cast<std::size_t>(start) + static_cast<std::size_t>(len) > a->values.size()) {
      self.Leave("java/lang/ArrayIndexOutOfBoundsException", "Array region out of bounds");
      return;
    }
    std::copy(buf, buf + len, a->values.begin() + start);
    self.writes_.push_back({a, start, std::vector<double>(buf, buf + len)});
  }

  static jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    FakeJvm& self = Self(env);
    self.MustHaveNoPendingException("FindClass");
    if (self.fault_ == JniFault::FindClass) {
      self.Leave("java/lang/NoClassDefFoundError", name);
      return nullptr;
    }
    self.classes_.push_back({name});
    ++self.liveClassRefs_;
    return reinterpret_cast<jclass>(&self.classes_.back());
  }

  static jint JNICALL ThrowNew(JNIEnv* env, jclass cls, const char* message) {
    FakeJvm& self = Self(env);
    self.MustHaveNoPendingException("ThrowNew");
    self.pendingClass_ = reinterpret_cast<Class*>(cls)->name;
    self.pendingMessage_ = message != nullptr ? message : "";
    self.thrownByThrowNew_ = true;
    return JNI_OK;
  }

  // Exception-safe.
  static void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) {
    FakeJvm& self = Self(env);
    for (const Class& c : self.classes_) {
      if (reinterpret_cast<jobject>(const_cast<Class*>(&c)) == ref) {
        --self.liveClassRefs_;
        return;
      }
    }
    // Deleting the result array or r is legal JNI, but the binding has no reason to.
    self.violations_.push_back("DeleteLocalRef on something other than a class");
  }

  // Exception-safe.
  static jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    return Self(env).pendingClass_.empty() ? JNI_FALSE : JNI_TRUE;
  }

  JNINativeInterface_ table_{};
  Handle handle_{};
  JniFault fault_;
  std::deque<Array> arrays_;
  std::deque<Class> classes_;
  std::vector<Elements> held_;
  std::vector<Write> writes_;
  std::vector<std::string> violations_;
  std::string pendingClass_;
  std::string pendingMessage_;
  bool thrownByThrowNew_ = false;
  int elementsObtained_ = 0;
  int elementsReleased_ = 0;
  int arraysCreated_ = 0;
  int liveClassRefs_ = 0;
};

// One call of the native method, with the invariants that hold on every path checked afterwards.
struct Call {
  FakeJvm jvm;
  jdoubleArray result = nullptr;

  Call(jint low, jint high, const std::optional<std::vector<double>>& r,
       JniFault fault = JniFault::None)
      : jvm(fault) {
    jdoubleArray array = r ? jvm.NewArray(*r) : nullptr;
    result = Java_vardelune_FilterSequence_CalculateVar(jvm.env(), nullptr, low, high, array);

    for (const std::string& v : jvm.violations()) ADD_FAILURE() << v;
    EXPECT_EQ(jvm.elementsHeld(), 0u) << "elements of r never released";
    EXPECT_LE(jvm.elementsObtained(), 1);
    EXPECT_EQ(jvm.liveClassRefs(), 0) << "a class reference left behind";
    EXPECT_EQ(fault::LiveBlocks(), 0u) << "heap blocks leaked";
    EXPECT_EQ(fault::BadFrees(), 0u);
    // Null exactly when an exception is pending, and results only ever in the returned array.
    EXPECT_EQ(result == nullptr, !jvm.pendingClass().empty()) << jvm.pendingClass();
    if (result == nullptr) {
      EXPECT_TRUE(jvm.writes().empty()) << "wrote a result and then failed";
    }
  }
};

class Binding : public ::testing::Test {
 protected:
  void SetUp() override { fault::Reset(); }
};

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
  }
  return true;
}

std::string Show(const std::vector<double>& values) {
  std::string text;
  for (double v : values) {
    char one[64];
    std::snprintf(one, sizeof one, "%s%.17g (%a)", text.empty() ? "" : ", ", v, v);
    text += one;
  }
  return "{" + text + "}";
}

TEST_F(Binding, ResultIsLambdaThenKInTheArrayItCreated) {
  // The expected values are those of the pinned table (pinned_values_test.cpp) and the documented
  // NaN and infinite results.
  struct Case {
    const char* name;
    int32_t low, high;
    std::vector<double> r;
    std::vector<double> expected;  // {lambda, K}
    // clang-format off
  } cases[] = {
      {"pm1", -1, 1, {0.75, 0, 0.25}, {1.0986122886681096, 0.3336369299519415}},
      {"unnormalised_with_extra_elements", -2, 2, {3, 0, 0, 0, 1, kNaN, -1},
       {0.54930614433405456, 0.33363692996223498}},
      {"all_zero_gives_nan", -1, 1, {0, 0, 0}, {kNaN, kNaN}},
      {"weight_underflow_gives_inf", -2, 1, {0.5, 0.3, 0.2, 1e-300}, {kInf, kInf}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call(c.low, c.high, c.r);
    ASSERT_NE(call.result, nullptr) << call.jvm.pendingMessage();
    ASSERT_EQ(call.jvm.arraysCreated(), 1);
    ASSERT_EQ(call.jvm.writes().size(), 1u);
    const FakeJvm::Write& w = call.jvm.writes().front();
    EXPECT_EQ(w.array, FakeJvm::FromJava(call.result));
    EXPECT_EQ(w.start, 0);
    // Any NaN is the documented result; its sign and payload are not part of it.
    if (std::isnan(c.expected[0])) {
      EXPECT_TRUE(std::isnan(w.values.at(0)) && std::isnan(w.values.at(1))) << Show(w.values);
    } else {
      EXPECT_TRUE(SameBits(w.values, c.expected))
          << "wrote " << Show(w.values) << ", expected " << Show(c.expected);
    }
    EXPECT_EQ(call.jvm.elementsObtained(), 1);
    EXPECT_EQ(call.jvm.elementsReleased(), 1);
  }
}

TEST_F(Binding, ArgumentChecksThrowWithTheirMessage) {
  const char* const kIAE = "java/lang/IllegalArgumentException";
  struct Case {
    const char* name;
    int32_t low, high;
    std::optional<std::vector<double>> r;
    const char* cls;
    std::vector<const char*> says;
    bool readsElements;  // only the value checks look inside r
    // clang-format off
  } cases[] = {
      {"null", -1, 1, std::nullopt, "java/lang/NullPointerException", {"r is null"}, false},
      {"null_before_order", 5, -5, std::nullopt, "java/lang/NullPointerException", {"r"}, false},
      {"low_above_0", 1, 3, std::vector<double>{1, 1, 1}, kIAE,
       {"low = 1", "high = 3", "low <= 0 <= high"}, false},
      {"high_below_0", -3, -1, std::vector<double>{1, 1, 1}, kIAE,
       {"low = -3", "high = -1", "low <= 0 <= high"}, false},
      {"high_below_low", 0, -1, std::vector<double>{1}, kIAE, {"low <= 0 <= high"}, false},
      {"full_int_range", INT32_MIN, INT32_MAX, std::vector<double>{1}, kIAE,
       {"-2147483648", "2147483647", "too wide"}, false},
      {"table_beyond_int", -4294968, 0, std::vector<double>{1}, kIAE, {"too wide"}, false},
      {"short", -1, 1, std::vector<double>{0.5, 0.5}, kIAE, {"2 elements", "need 3"}, false},
      {"short_for_the_widest_range", -4294967, 0, std::vector<double>{1, 2, 3}, kIAE,
       {"3 elements", "need 4294968"}, false},
      {"empty", 0, 0, std::vector<double>{}, kIAE, {"0 elements", "need 1"}, false},
      {"nan", -1, 1, std::vector<double>{0.5, 0.25, kNaN}, kIAE,
       {"r[2]", "score 1", "NaN"}, true},
      {"negative", -2, 1, std::vector<double>{-0.5, 1, 1, 1}, kIAE,
       {"r[0]", "score -2", "-0.5"}, true},
      {"tiny_negative", -1, 1, std::vector<double>{1, -1e-300, 1}, kIAE,
       {"r[1]", "score 0", "-1e-300"}, true},
      {"plus_infinity", -1, 1, std::vector<double>{1, kInf, 1}, kIAE, {"r[1]", "Infinity"}, true},
      {"minus_infinity", -1, 1, std::vector<double>{1, 1, -kInf}, kIAE, {"r[2]", "-Infinity"},
       true},
      {"first_bad_one_named", -1, 2, std::vector<double>{1, kNaN, -1, 1}, kIAE, {"r[1]", "NaN"},
       true},
      {"sum_overflows", -1, 1, std::vector<double>{1e308, 1e308, 1}, kIAE, {"overflows"}, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call(c.low, c.high, c.r);
    EXPECT_EQ(call.result, nullptr);
    EXPECT_TRUE(call.jvm.thrownByThrowNew());
    EXPECT_EQ(call.jvm.pendingClass(), c.cls);
    for (const char* s : c.says) {
      EXPECT_NE(call.jvm.pendingMessage().find(s), std::string::npos)
          << "\"" << call.jvm.pendingMessage() << "\" lacks \"" << s << "\"";
    }
    EXPECT_EQ(call.jvm.elementsObtained(), c.readsElements ? 1 : 0);
    EXPECT_EQ(call.jvm.elementsReleased(), c.readsElements ? 1 : 0);
    EXPECT_EQ(fault::Allocations(), 0u) << "computed before the checks were done";
    fault::Reset();
  }
}

// Each failing JNI call leaves its own exception, and the method adds none: it returns null with
// that exception pending.
TEST_F(Binding, FailingJniCallsLeaveTheirExceptionPending) {
  struct Case {
    const char* name;
    JniFault fault;
    std::vector<double> r;
    const char* pending;
    int elements;  // obtained and released
    // clang-format off
  } cases[] = {
      {"new_double_array", JniFault::NewDoubleArray, {0.75, 0, 0.25},
       "java/lang/OutOfMemoryError", 0},
      {"get_elements", JniFault::GetDoubleArrayElements, {0.75, 0, 0.25},
       "java/lang/OutOfMemoryError", 0},
      {"set_region", JniFault::SetDoubleArrayRegion, {0.75, 0, 0.25},
       "java/lang/ArrayIndexOutOfBoundsException", 1},
      {"find_class_for_a_bad_value", JniFault::FindClass, {0.75, kNaN, 0.25},
       "java/lang/NoClassDefFoundError", 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call(-1, 1, c.r, c.fault);
    EXPECT_EQ(call.result, nullptr);
    EXPECT_EQ(call.jvm.pendingClass(), c.pending);
    EXPECT_FALSE(call.jvm.thrownByThrowNew());
    EXPECT_EQ(call.jvm.elementsObtained(), c.elements);
    EXPECT_EQ(call.jvm.elementsReleased(), c.elements);
    EXPECT_TRUE(call.jvm.writes().empty());
    fault::Reset();
  }
}

TEST_F(Binding, FindClassFailingOnEveryThrowLeavesItsOwnError) {
  // Each of the method's own throws, with FindClass unable to load the class.
  struct Case {
    const char* name;
    int32_t low, high;
    std::optional<std::vector<double>> r;
    std::size_t failAllocation;
    // clang-format off
  } cases[] = {
      {"null", -1, 1, std::nullopt, 0},
      {"order", 1, 2, std::vector<double>{1, 1}, 0},
      {"too_wide", INT32_MIN, 0, std::vector<double>{1}, 0},
      {"short", -1, 1, std::vector<double>{1}, 0},
      {"sum", -1, 1, std::vector<double>{1e308, 1e308, 1}, 0},
      {"out_of_memory", -1, 1, std::vector<double>{0.75, 0, 0.25}, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault::FailAllocation(c.failAllocation);
    Call call(c.low, c.high, c.r, JniFault::FindClass);
    EXPECT_EQ(call.jvm.pendingClass(), "java/lang/NoClassDefFoundError");
    EXPECT_FALSE(call.jvm.thrownByThrowNew());
    fault::Reset();
  }
}

// The call's heap blocks, in order: p, then the convolution table. Refusing each in turn must give
// an OutOfMemoryError that names what was missing, whichever series kernel holds the table.
TEST_F(Binding, FailingAllocationsThrowOutOfMemory) {
  struct Case {
    const char* name;
    int32_t low, high;
    std::vector<double> r;
    // clang-format off
  } cases[] = {
      {"blocked_kernel", -1, 1, {0.75, 0, 0.25}},
      {"span_2", -2, 2, {0.75, 0, 0, 0, 0.25}},
      {"plain_kernel_for_nan_p", -1, 1, {0, 0, 0}},
      {"wide", -150, 50, std::vector<double>(201, 1.0)},
  };
  // clang-format on
  const char* const kWhat[] = {"score distribution", "convolution table"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault::Reset();
    { Call clean(c.low, c.high, c.r); }
    const std::size_t blocks = fault::Allocations();
    ASSERT_EQ(blocks, 2u) << "a call is meant to allocate p and one table";
    for (std::size_t n = 1; n <= blocks; ++n) {
      SCOPED_TRACE(kWhat[n - 1]);
      fault::Reset();
      fault::FailAllocation(n);
      Call call(c.low, c.high, c.r);
      EXPECT_EQ(call.result, nullptr);
      EXPECT_TRUE(call.jvm.thrownByThrowNew());
      EXPECT_EQ(call.jvm.pendingClass(), "java/lang/OutOfMemoryError");
      const std::string& m = call.jvm.pendingMessage();
      EXPECT_NE(m.find(kWhat[n - 1]), std::string::npos) << m;
      EXPECT_NE(m.find(std::to_string(c.low)), std::string::npos) << m;
      EXPECT_NE(m.find(std::to_string(c.high)), std::string::npos) << m;
      EXPECT_EQ(call.jvm.elementsReleased(), 1);
      EXPECT_TRUE(call.jvm.writes().empty());
    }
  }
}

TEST_F(Binding, EveryKernelGivesUpCleanlyWithoutItsTable) {
  const double pr[] = {0.5, 0.2, 0.0, 0.3};
  const ScoreDistribution dist = NormalizeScores(-2, 1, pr);
  const LambdaFit fit = CalculateLambda(dist);
  for (Kernel kernel : KernelsToTest()) {
    if (!KernelSupported(kernel)) continue;
    SCOPED_TRACE(KernelName(kernel));
    fault::FailAllocation(1);
    EXPECT_FALSE(CalculateKFit(dist, fit, kernel).has_value());
    EXPECT_EQ(fault::LiveBlocks(), 1u);  // p alone
    EXPECT_TRUE(CalculateKFit(dist, fit, kernel).has_value());
    EXPECT_EQ(fault::LiveBlocks(), 1u);
  }
}

}  // namespace
}  // namespace vardelune
