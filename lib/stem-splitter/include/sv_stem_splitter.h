/* The stem splitter's C interface: four entry points, loaded at run time by the core.

   A splitter separates planar 32-bit float audio into four stems (vocals, bass, drums and
   other), each with the input's channel count and length. Every entry point checks its
   arguments and answers bad ones with an error text; no exception leaves the library.

   Threads: a splitter serves one call at a time; any number of threads may each use their own.
*/
#ifndef SV_STEM_SPLITTER_H
#define SV_STEM_SPLITTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct SvStemSplitter SvStemSplitter;

    /** A new splitter, or null when one cannot be made. */
    SvStemSplitter* svstems_create (void);

    /** Releases a splitter; null is ignored. */
    void svstems_destroy (SvStemSplitter* splitter);

    /** The library's version text; lives as long as the library. */
    const char* svstems_version (void);

    /** Separates numChannels planar channels of numSamples samples at sampleRate into the four
        stems, whose channel arrays the caller provides (numChannels pointers each, numSamples
        floats behind each). Null on success; otherwise an error text, valid until the next call
        with this splitter, which the caller copies and does not free. Samples that are not
        finite numbers count as 0. */
    const char* svstems_separate (SvStemSplitter* splitter, const float* const* input, int32_t numChannels,
                                  int32_t numSamples, double sampleRate, float* const* vocals, float* const* bass,
                                  float* const* drums, float* const* other);

    typedef SvStemSplitter* (*svstems_create_fn) (void);
    typedef void (*svstems_destroy_fn) (SvStemSplitter*);
    typedef const char* (*svstems_version_fn) (void);
    typedef const char* (*svstems_separate_fn) (SvStemSplitter*, const float* const*, int32_t, int32_t, double,
                                                float* const*, float* const*, float* const*, float* const*);

#ifdef __cplusplus
}
#endif

#endif
