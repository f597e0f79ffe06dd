// A stand-in sound-signature library for the engine's tests, built several times with one
// defect each (SV_FAULT_* below). Its signature text is "n:<count>:<value>", its vectors hold
// count copies of value; a context makes harmony (192) unless its signature configuration
// mentions "rhythm" (704).
//
// Every build also counts overlapping calls: create, destroy and the first process call of a
// context count as lifecycle calls, later process calls separately; sv_fault_counters reads
// the largest overlaps seen. In the counting build, a later process call waits (up to two seconds) for a second one
// to run beside it, so a lock held around later calls shows as an overlap of 1.
#include "xpx_zaziz_jhlm_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

struct XPX_ZAZIZ_JHLM_API_Context
{
    // Starting value only: create overwrites it from the configuration, and process_audio writes
    // it into the signature text as the count.
    size_t dimension = 192;
    // Counts the process calls on this context. Only the step away from 0 matters: it separates
    // the first call from the later ones.
    int processed = 0;
};

struct XPX_ZAZIZ_JHLM_API_Signature
{
    size_t count = 0;
};

namespace
{
// Shared by every context in the process and not reset here, so the two "Most" values are
// high-water marks since the library was loaded.
std::atomic<int> lifecycleActive{0}, lifecycleMost{0}, laterActive{0}, laterMost{0}, creates{0};

// Lifts most to value unless it is already that high. A failed exchange reloads seen, so the loop
// ends as soon as another thread has stored an equal or larger number.
void raise (std::atomic<int>& most, int value)
{
    int seen = most.load();
    while (value > seen && ! most.compare_exchange_weak (seen, value))
    {
    }
}

// Scope guard around one lifecycle call. The 3 ms pause stretches the call, so two callers that
// are not kept apart are likely to meet and raise the maximum to 2.
struct LifecycleCall
{
    LifecycleCall()
    {
        raise (lifecycleMost, ++lifecycleActive);
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    ~LifecycleCall() { --lifecycleActive; }
};

struct LaterCall
{
    LaterCall()
    {
        // The count includes this call, so a call on its own records 1.
        raise (laterMost, ++laterActive);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        // The maximum stays at 2 once reached, so after the first overlap no later call waits.
        // Callers that are kept one after another each wait the full two seconds and leave it at
        // 1.
        while (laterMost.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ~LaterCall() { --laterActive; }
};

// The copy is allocated with malloc because free_result releases it with free; the extra byte
// holds the terminator.
char* copyText (const std::string& text)
{
    auto* copy = static_cast<char*> (std::malloc (text.size() + 1));
    std::memcpy (copy, text.c_str(), text.size() + 1);
    return copy;
}

std::string signatureText (size_t dimension)
{
#if defined(SV_FAULT_191_FLOATS)
    // Only the harmony size is shortened; a rhythm context still reports 704.
    if (dimension == 192)
        dimension = 191;
#endif
#if defined(SV_FAULT_NAN)
    // strtof reads "nan" as a NaN, so the deserialized array is filled with NaN.
    return "n:" + std::to_string (dimension) + ":nan";
#else
    return "n:" + std::to_string (dimension) + ":0.5";
#endif
}
} // namespace

extern "C"
{

    __attribute__ ((visibility ("default"))) void sv_fault_counters (int* lifecycle, int* later, int* created)
    {
        *lifecycle = lifecycleMost.load();
        *later = laterMost.load();
        *created = creates.load();
    }

    __attribute__ ((visibility ("default"))) const char* xpx_zaziz_jhlm_api_version (void)
    {
        return "9.9.9";
    }

    __attribute__ ((visibility ("default"))) const char*
    xpx_zaziz_jhlm_api_error_string (XPX_ZAZIZ_JHLM_API_Error error)
    {
        // One buffer per thread: the returned text holds until the same thread asks for another.
        static thread_local char text[64];
        std::snprintf (text, sizeof (text), "fault code %d", (int) error);
        return text;
    }

    __attribute__ ((visibility ("default"))) XPX_ZAZIZ_JHLM_API_Error
    xpx_zaziz_jhlm_api_create (const void*, size_t, const void* signatureConfig, size_t signatureConfigLength,
                               XPX_ZAZIZ_JHLM_API_Context** context)
    {
        LifecycleCall call;
        // Counted before the failing build returns, so refused attempts are included; that build
        // leaves *context unwritten.
        ++creates;
#if defined(SV_FAULT_CREATE_FAILS)
        return 4;
#endif
        // Built from pointer and length, so the configuration needs no terminator.
        const std::string config (static_cast<const char*> (signatureConfig), signatureConfigLength);
        *context = new XPX_ZAZIZ_JHLM_API_Context;
        (*context)->dimension = config.find ("rhythm") != std::string::npos ? 704 : 192;
        return 0;
    }

    __attribute__ ((visibility ("default"))) void xpx_zaziz_jhlm_api_destroy (XPX_ZAZIZ_JHLM_API_Context* context)
    {
        // Declared before the delete so that the release of the context falls inside the counted
        // span.
        LifecycleCall call;
        delete context;
    }

    __attribute__ ((visibility ("default"))) XPX_ZAZIZ_JHLM_API_Error
    xpx_zaziz_jhlm_api_process_audio (XPX_ZAZIZ_JHLM_API_Context* context, const float* const*, uint32_t, uint64_t,
                                      double, double, char** result)
    {
        // Shared by both paths below, so each can hold its own guard while the text is made.
        auto body = [&]
        {
#if defined(SV_FAULT_NO_SIGNATURE)
            *result = copyText ("{\"version\":\"9.9.9\"}");
#elif defined(SV_FAULT_EMPTY_DATA)
            *result = copyText ("{\"signature\":{\"data\":\"\"}}");
#else
            *result = copyText ("{\"signature\":{\"data\":\"" + signatureText (context->dimension) + "\"}}");
#endif
            return 0;
        };
        // The old value is tested: the first call sees 0 and counts as lifecycle, the second sees
        // 1 and goes on.
        if (context->processed++ == 0)
        {
            LifecycleCall call;
            return body();
        }
#if defined(SV_FAULT_COUNTING)
        // Without this build flag later calls are not counted, and their maximum stays 0.
        LaterCall call;
#endif
        return body();
    }

    __attribute__ ((visibility ("default"))) void xpx_zaziz_jhlm_api_free_result (char* result)
    {
        std::free (result);
    }

    __attribute__ ((visibility ("default"))) XPX_ZAZIZ_JHLM_API_Error
    xpx_zaziz_jhlm_api_signature_deserialize (const char*, size_t, XPX_ZAZIZ_JHLM_API_Signature** signature)
    {
        *signature = new XPX_ZAZIZ_JHLM_API_Signature;
        return 0;
    }

    __attribute__ ((visibility ("default"))) XPX_ZAZIZ_JHLM_API_Error
    xpx_zaziz_jhlm_api_signature_deserialize_to_float_array (const char* text, size_t length, float** values,
                                                             size_t* count)
    {
        const std::string signature (text, length);
        // The search starts behind "n:". For "n:192:0.5" it finds index 5, the count is the three
        // characters from index 2, and the value starts at index 6.
        const auto colon = signature.find (':', 2);
        // Text of another shape, empty text included, is refused before either output is written.
        if (signature.rfind ("n:", 0) != 0 || colon == std::string::npos)
            return 7;
        *count = std::stoul (signature.substr (2, colon - 2));
        const float value = std::strtof (signature.c_str() + colon + 1, nullptr);
        *values = new float[*count];
        std::fill (*values, *values + *count, value);
        return 0;
    }

#if ! defined(SV_FAULT_MISSING_SYMBOL)
    // Left out of one build, so that looking up this name in the library fails there.
    __attribute__ ((visibility ("default"))) void
    xpx_zaziz_jhlm_api_free_signature (XPX_ZAZIZ_JHLM_API_Signature* signature)
    {
        delete signature;
    }
#endif

    // Pairs with the new[] in deserialize_to_float_array; free_result would not fit, as it calls
    // free.
    __attribute__ ((visibility ("default"))) void xpx_zaziz_jhlm_api_free_float_signature_array (float* values)
    {
        delete[] values;
    }

    // Both distances are fixed and the arguments ignored, so a test can recognise the two outputs
    // by value.
    __attribute__ ((visibility ("default"))) XPX_ZAZIZ_JHLM_API_Error
    xpx_zaziz_jhlm_api_signature_distance (XPX_ZAZIZ_JHLM_API_Context*, const XPX_ZAZIZ_JHLM_API_Signature*,
                                           const XPX_ZAZIZ_JHLM_API_Signature*, float* first, float* second)
    {
        *first = 1.0f;
        *second = 2.0f;
        return 0;
    }

    __attribute__ ((visibility ("default"))) XPX_ZAZIZ_JHLM_API_Error
    xpx_zaziz_jhlm_api_float_signature_distance_squared_l2 (const float*, const float*, size_t, float* distance)
    {
        *distance = 3.0f;
        return 0;
    }

} // extern "C"
