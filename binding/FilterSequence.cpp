// The native method vardelune.FilterSequence.CalculateVar(int low, int high, double[] r):
// checks the arguments, runs the score statistics and returns {lambda, K}.
//
// Nothing here outlives a call and nothing is shared between calls, so any number of Java threads
// may call it at once. No C++ exception can leave it (the library is built without them); every
// failure becomes a Java exception and a null return.

#include <jni.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "stats/format_double.h"
#include "stats/stats.h"
#include "vardelune_FilterSequence.h"  // generated from the Java declaration: checks the signature

namespace {

using vardelune::Check;
using vardelune::FormatDouble;
using vardelune::Problem;

// Throws `className` with `message`. If the class cannot be found, FindClass has left its own
// exception pending, which is what the caller then sees.
void Throw(JNIEnv* env, const char* className, const char* message) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;
  env->ThrowNew(cls, message);
  env->DeleteLocalRef(cls);
}

// Holds the elements of a Java double[] and gives them back, unchanged (JNI_ABORT), on every path.
class ScopedDoubleElements {
 public:
  ScopedDoubleElements(JNIEnv* env, jdoubleArray array)
      : env_(env), array_(array), elements_(env->GetDoubleArrayElements(array, nullptr)) {}
  ~ScopedDoubleElements() { Release(); }
  ScopedDoubleElements(const ScopedDoubleElements&) = delete;
  ScopedDoubleElements& operator=(const ScopedDoubleElements&) = delete;

  const jdouble* get() const { return elements_; }
  void Release() {
    if (elements_ != nullptr) env_->ReleaseDoubleArrayElements(array_, elements_, JNI_ABORT);
    elements_ = nullptr;
  }

 private:
  JNIEnv* env_;
  jdoubleArray array_;
  jdouble* elements_;
};

void ThrowBadProbability(JNIEnv* env, jint low, const Check& check, double value) {
  char text[32];
  FormatDouble(value, text, sizeof text);
  char message[160];
  std::snprintf(message, sizeof message,
                "r[%" PRId32 "] (score %" PRId64
                ") is %s; probabilities must be finite and not "
                "negative",
                check.index, int64_t{low} + check.index, text);
  Throw(env, "java/lang/IllegalArgumentException", message);
}

void ThrowOutOfMemory(JNIEnv* env, const char* what, jint low, jint high) {
  char message[160];
  std::snprintf(message, sizeof message,
                "cannot allocate the %s for scores %" PRId32 " to %" PRId32, what, low, high);
  Throw(env, "java/lang/OutOfMemoryError", message);
}

jdoubleArray Calculate(JNIEnv* env, jint low, jint high, jdoubleArray r) {
  char message[200];
  if (r == nullptr) {
    Throw(env, "java/lang/NullPointerException", "r is null");
    return nullptr;
  }
  const Check rangeCheck = vardelune::CheckScoreRange(low, high);
  if (rangeCheck.problem == Problem::ExcludesZero) {
    std::snprintf(message, sizeof message,
                  "low = %" PRId32 " and high = %" PRId32 " break the rule low <= 0 <= high", low,
                  high);
    Throw(env, "java/lang/IllegalArgumentException", message);
    return nullptr;
  }
  if (rangeCheck.problem == Problem::TooWide) {
    std::snprintf(message, sizeof message,
                  "the score range low = %" PRId32 " to high = %" PRId32
                  " is too wide: high - low + 1 and 500 * (high - low) + 1 must fit in an int",
                  low, high);
    Throw(env, "java/lang/IllegalArgumentException", message);
    return nullptr;
  }
  const jint needed = high - low + 1;
  const jsize given = env->GetArrayLength(r);
  if (given < needed) {
    std::snprintf(message, sizeof message,
                  "r has %" PRId32 " elements, but scores %" PRId32 " to %" PRId32 " need %" PRId32,
                  given, low, high, needed);
    Throw(env, "java/lang/IllegalArgumentException", message);
    return nullptr;
  }

  jdoubleArray ret = env->NewDoubleArray(2);
  if (ret == nullptr) return nullptr;  // OutOfMemoryError pending

  vardelune::ScoreDistribution dist;
  {
    ScopedDoubleElements pr(env, r);
    if (pr.get() == nullptr) return nullptr;  // OutOfMemoryError pending
    const Check values = vardelune::CheckProbabilities(low, high, pr.get());
    if (values.problem == Problem::BadValue) {
      const double bad = pr.get()[values.index];
      pr.Release();
      ThrowBadProbability(env, low, values, bad);
      return nullptr;
    }
    if (values.problem == Problem::SumOverflows) {
      pr.Release();
      Throw(env, "java/lang/IllegalArgumentException",
            "the sum of the probabilities in r overflows to infinity");
      return nullptr;
    }
    dist = vardelune::NormalizeScores(low, high, pr.get());
  }  // the elements go back here, before the long part of the call
  if (!dist.p) {
    ThrowOutOfMemory(env, "score distribution", low, high);
    return nullptr;
  }

  const vardelune::LambdaFit fit = vardelune::CalculateLambda(dist);
  const std::optional<double> K = vardelune::CalculateK(dist, fit);
  if (!K) {
    ThrowOutOfMemory(env, "convolution table", low, high);
    return nullptr;
  }
  const jdouble arr[2] = {fit.lambda, *K};
  env->SetDoubleArrayRegion(ret, 0, 2, arr);
  if (env->ExceptionCheck()) return nullptr;
  return ret;
}

}  // namespace

extern "C" JNIEXPORT jdoubleArray JNICALL Java_vardelune_FilterSequence_CalculateVar(
    JNIEnv* env, jobject /*object*/, jint low, jint high, jdoubleArray r) {
  return Calculate(env, low, high, r);
}
