/* The sound-signature library: harmony and rhythm signatures of decoded audio.

   Twelve C entry points, the only symbols the library exports. A context is made from two
   configuration blocks (the buffer and the signature configuration of one feature) and turns
   audio into a signature: a JSON text whose member "signature" holds the signature text in
   "data". Signature texts parse back into floats or into opaque signatures for the distance.

   Every call returns an error code (0 = success) or, for the version and the error texts, a
   static text; no call throws. Every pointer and count is checked: a null pointer, a zero or
   absurd size gives an error code. Contexts, signatures, results and float arrays are owned by
   the caller from the call that made them until it frees them with their own entry point.

   Threads: any number of threads may use the library at once, each with its own contexts; one
   context serves one call at a time. The same input gives the same bytes on any thread. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct XPX_ZAZIZ_JHLM_API_Context XPX_ZAZIZ_JHLM_API_Context;
    typedef struct XPX_ZAZIZ_JHLM_API_Signature XPX_ZAZIZ_JHLM_API_Signature;
    typedef int32_t XPX_ZAZIZ_JHLM_API_Error;

    /* The error codes; xpx_zaziz_jhlm_api_error_string gives their texts. */
    enum
    {
        XPX_ZAZIZ_JHLM_API_OK = 0,
        XPX_ZAZIZ_JHLM_API_NO_CONTEXT = 1,          /* no context (or, from a loader, no library) */
        XPX_ZAZIZ_JHLM_API_UNREADABLE_CONFIG = 2,   /* a configuration could not be read */
        XPX_ZAZIZ_JHLM_API_INVALID_ARGUMENT = 3,    /* a null pointer or a zero or absurd size */
        XPX_ZAZIZ_JHLM_API_CONFIG_KEY_MISSING = 4,  /* a configuration lacks a key or has a bad value */
        XPX_ZAZIZ_JHLM_API_CONFIG_VERSION = 5,      /* a configuration of an unknown format version */
        XPX_ZAZIZ_JHLM_API_AUDIO_REFUSED = 6,       /* no channels, no samples, too long, bad rate */
        XPX_ZAZIZ_JHLM_API_MALFORMED_SIGNATURE = 7, /* a signature text that does not parse */
        XPX_ZAZIZ_JHLM_API_DIMENSION_MISMATCH = 8,  /* signatures of different lengths or features */
        XPX_ZAZIZ_JHLM_API_OUT_OF_MEMORY = 9,
        XPX_ZAZIZ_JHLM_API_INTERNAL = 10
    };

    /* 1: the library's version, "1.0.0". */
    const char* xpx_zaziz_jhlm_api_version (void);
    /* 2: a text for any code; unknown codes get a text too. */
    const char* xpx_zaziz_jhlm_api_error_string (XPX_ZAZIZ_JHLM_API_Error error);
    /* 3: a context from the buffer and the signature configuration of one feature. */
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_create (const void* bufferConfig, size_t bufferConfigLength,
                                                        const void* signatureConfig, size_t signatureConfigLength,
                                                        XPX_ZAZIZ_JHLM_API_Context** context);
    /* 4: releases a context; null is ignored. */
    void xpx_zaziz_jhlm_api_destroy (XPX_ZAZIZ_JHLM_API_Context* context);
    /* 5: the signature of planar audio as a JSON text, freed with entry 6. A tempo of 0 or less
       frames the clip as four bars. Samples that are not finite count as 0. */
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_process_audio (XPX_ZAZIZ_JHLM_API_Context* context,
                                                               const float* const* channels, uint32_t numChannels,
                                                               uint64_t numSamples, double sampleRate, double bpm,
                                                               char** result);
    /* 6: releases a text of entry 5; null is ignored. */
    void xpx_zaziz_jhlm_api_free_result (char* result);
    /* 7: an opaque signature from a signature text, freed with entry 9. */
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_signature_deserialize (const char* text, size_t length,
                                                                       XPX_ZAZIZ_JHLM_API_Signature** signature);
    /* 8: the floats of a signature text, freed with entry 10. */
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_signature_deserialize_to_float_array (const char* text, size_t length,
                                                                                      float** values, size_t* count);
    /* 9: releases a signature of entry 7; null is ignored. */
    void xpx_zaziz_jhlm_api_free_signature (XPX_ZAZIZ_JHLM_API_Signature* signature);
    /* 10: releases an array of entry 8; null is ignored. */
    void xpx_zaziz_jhlm_api_free_float_signature_array (float* values);
    /* 11: the squared Euclidean and the cosine distance of two signatures of the context's feature. */
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_signature_distance (XPX_ZAZIZ_JHLM_API_Context* context,
                                                                    const XPX_ZAZIZ_JHLM_API_Signature* first,
                                                                    const XPX_ZAZIZ_JHLM_API_Signature* second,
                                                                    float* squaredEuclidean, float* cosine);
    /* 12: the squared Euclidean distance of two arrays of a common length. */
    XPX_ZAZIZ_JHLM_API_Error xpx_zaziz_jhlm_api_float_signature_distance_squared_l2 (const float* first,
                                                                                     const float* second, size_t length,
                                                                                     float* squaredDistance);

    /* The entry points' types, for loaders that resolve them by name. */
    typedef const char* (*xpx_zaziz_jhlm_api_version_fn) (void);
    typedef const char* (*xpx_zaziz_jhlm_api_error_string_fn) (XPX_ZAZIZ_JHLM_API_Error);
    typedef XPX_ZAZIZ_JHLM_API_Error (*xpx_zaziz_jhlm_api_create_fn) (const void*, size_t, const void*, size_t,
                                                                      XPX_ZAZIZ_JHLM_API_Context**);
    typedef void (*xpx_zaziz_jhlm_api_destroy_fn) (XPX_ZAZIZ_JHLM_API_Context*);
    typedef XPX_ZAZIZ_JHLM_API_Error (*xpx_zaziz_jhlm_api_process_audio_fn) (XPX_ZAZIZ_JHLM_API_Context*,
                                                                             const float* const*, uint32_t, uint64_t,
                                                                             double, double, char**);
    typedef void (*xpx_zaziz_jhlm_api_free_result_fn) (char*);
    typedef XPX_ZAZIZ_JHLM_API_Error (*xpx_zaziz_jhlm_api_signature_deserialize_fn) (const char*, size_t,
                                                                                     XPX_ZAZIZ_JHLM_API_Signature**);
    typedef XPX_ZAZIZ_JHLM_API_Error (*xpx_zaziz_jhlm_api_signature_deserialize_to_float_array_fn) (const char*, size_t,
                                                                                                    float**, size_t*);
    typedef void (*xpx_zaziz_jhlm_api_free_signature_fn) (XPX_ZAZIZ_JHLM_API_Signature*);
    typedef void (*xpx_zaziz_jhlm_api_free_float_signature_array_fn) (float*);
    typedef XPX_ZAZIZ_JHLM_API_Error (*xpx_zaziz_jhlm_api_signature_distance_fn) (XPX_ZAZIZ_JHLM_API_Context*,
                                                                                  const XPX_ZAZIZ_JHLM_API_Signature*,
                                                                                  const XPX_ZAZIZ_JHLM_API_Signature*,
                                                                                  float*, float*);
    typedef XPX_ZAZIZ_JHLM_API_Error (*xpx_zaziz_jhlm_api_float_signature_distance_squared_l2_fn) (const float*,
                                                                                                   const float*, size_t,
                                                                                                   float*);

#ifdef __cplusplus
}
#endif
