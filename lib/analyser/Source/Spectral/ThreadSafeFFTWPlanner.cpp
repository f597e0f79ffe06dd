// Makes FFTW's planner thread-safe once per process, before main starts any thread.
//
// Several libraries of this process make and destroy single-precision FFTW plans: aubio (the
// tempo detector's onsets and beat tracker) and the framework's FFT (FFTAnalyser, under the key
// analysis and the feature extractor). Making and destroying a plan changes FFTW's process-wide
// planner state (its table of solved problems, its shared twiddle factors), so only one thread
// may do it at a time. Each library guards its own calls with its own lock, and neither lock
// excludes the other: analyses starting at once on different threads corrupted the heap.
// FFTW's threads library puts one lock inside the planner itself, which every caller then takes,
// whatever it holds outside; it is always taken after the libraries' own locks, so no order of
// locks can deadlock. Running a plan takes no lock: the cost is one uncontended lock per plan
// made or destroyed, nothing per frame.
//
// This file is compiled into an object of its own that every program linking the analysis
// library gets directly (see lib/analyser/CMakeLists.txt): in the library's archive, an object
// that nothing refers to would be left out, and with it this initialiser.
#include <fftw3.h>

namespace
{
const struct ThreadSafeFFTWPlanner
{
    ThreadSafeFFTWPlanner() { fftwf_make_planner_thread_safe(); }
} threadSafeFFTWPlanner;
} // namespace
