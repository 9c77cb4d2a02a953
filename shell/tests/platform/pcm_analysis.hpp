#pragma once

// Measures the speech engine's samples, and compares them.
//
// libespeak-ng carries a little state (the phase of its pitch flutter) from one
// synthesis to the next, so the same request never gives bit-identical samples.
// Two results are compared instead by length and loudness envelope, which are
// stable for the same words and change when the pronunciation changes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlane::gtk {

// Mono samples, as the speech engine makes them.
struct Pcm {
    int sample_rate = 0;
    std::vector<std::int16_t> samples;

    double seconds() const {
        return sample_rate > 0 ? static_cast<double>(samples.size()) / sample_rate : 0.0;
    }
    double rms() const {
        if (samples.empty()) return 0.0;
        double sum = 0.0;
        for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
        return std::sqrt(sum / static_cast<double>(samples.size()));
    }
    // The median fundamental frequency of the loud frames, by autocorrelation
    // over 40 ms frames and the range of speaking voices (60 to 400 Hz).
    double median_pitch_hz() const {
        const auto frame = static_cast<std::size_t>(sample_rate / 25);
        const auto shortest = static_cast<std::size_t>(sample_rate / 400);
        const auto longest = static_cast<std::size_t>(sample_rate / 60);
        const double loud = rms();
        std::vector<double> pitches;
        for (std::size_t at = 0; frame > 0 && at + frame + longest <= samples.size(); at += frame) {
            double energy = 0.0;
            for (std::size_t i = at; i < at + frame; ++i) {
                energy += static_cast<double>(samples[i]) * samples[i];
            }
            if (std::sqrt(energy / static_cast<double>(frame)) < loud) continue;
            std::size_t best_lag = 0;
            double best = 0.0;
            for (std::size_t lag = shortest; lag <= longest; ++lag) {
                double sum = 0.0;
                for (std::size_t i = at; i < at + frame; ++i) {
                    sum += static_cast<double>(samples[i]) * samples[i + lag];
                }
                if (sum > best) {
                    best = sum;
                    best_lag = lag;
                }
            }
            if (best_lag > 0) pitches.push_back(sample_rate / static_cast<double>(best_lag));
        }
        if (pitches.empty()) return 0.0;
        std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
        return pitches[pitches.size() / 2];
    }
    // RMS loudness of each 20 ms frame.
    std::vector<double> envelope() const {
        const std::size_t frame = static_cast<std::size_t>(sample_rate / 50);
        std::vector<double> frames;
        for (std::size_t at = 0; frame > 0 && at + frame <= samples.size(); at += frame) {
            double sum = 0.0;
            for (std::size_t i = at; i < at + frame; ++i) {
                sum += static_cast<double>(samples[i]) * samples[i];
            }
            frames.push_back(std::sqrt(sum / static_cast<double>(frame)));
        }
        return frames;
    }
};

// Pearson correlation of two loudness envelopes, the second stretched to the
// length of the first so that a slightly faster or slower rendering of the
// same words still lines up.
inline double envelope_correlation(const Pcm& a, const Pcm& b) {
    const std::vector<double> x = a.envelope();
    const std::vector<double> raw_y = b.envelope();
    const std::size_t n = x.size();
    if (n < 2 || raw_y.size() < 2) return 0.0;
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double at = static_cast<double>(i) * static_cast<double>(raw_y.size() - 1) /
                          static_cast<double>(n - 1);
        const auto low = static_cast<std::size_t>(at);
        const std::size_t high = std::min(low + 1, raw_y.size() - 1);
        const double weight = at - static_cast<double>(low);
        y[i] = raw_y[low] * (1.0 - weight) + raw_y[high] * weight;
    }
    double mean_x = 0.0, mean_y = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mean_x += x[i];
        mean_y += y[i];
    }
    mean_x /= static_cast<double>(n);
    mean_y /= static_cast<double>(n);
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        xy += (x[i] - mean_x) * (y[i] - mean_y);
        xx += (x[i] - mean_x) * (x[i] - mean_x);
        yy += (y[i] - mean_y) * (y[i] - mean_y);
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// Same words in the same voice: lengths within 3 % and nearly the same
// envelope (repeated syntheses measure above 0.95, a changed vowel or stress
// below 0.9).
inline bool sounds_alike(const Pcm& a, const Pcm& b) {
    const double longer = static_cast<double>(std::max(a.samples.size(), b.samples.size()));
    const double shorter = static_cast<double>(std::min(a.samples.size(), b.samples.size()));
    return longer > 0 && shorter / longer > 0.97 && envelope_correlation(a, b) > 0.95;
}

}  // namespace vorlane::gtk
