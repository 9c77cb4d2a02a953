// Reading what a PulseAudio monitor recording (parec, WAV) heard.
import { readFile } from 'node:fs/promises';

// 16-bit mono PCM samples of a WAV file written by parec, with its rate.
export async function readRecording(file) {
  const bytes = await readFile(file);
  let at = 12;
  let rate = 0;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') rate = bytes.readUInt32LE(at + 12);
    if (id === 'data') {
      // While recording parec leaves the size open; the data runs to the end.
      const end = Math.min(bytes.length, size === 0 || size === 0xffffffff ? bytes.length : at + 8 + size);
      const samples = new Int16Array((end - at - 8) >> 1);
      for (let i = 0; i < samples.length; i += 1) samples[i] = bytes.readInt16LE(at + 8 + 2 * i);
      return { rate, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file} has no audio data`);
}

// Loudness (RMS) of a recording in frames of `frameSeconds` (50 ms unless
// told); a partial last frame is left out.
export function loudnessFrames({ rate, samples }, frameSeconds = 0.05) {
  const size = Math.round(rate * frameSeconds);
  const levels = [];
  for (let start = 0; start + size <= samples.length; start += size) {
    let sum = 0;
    for (let i = start; i < start + size; i += 1) sum += samples[i] * samples[i];
    levels.push(Math.sqrt(sum / size));
  }
  return levels;
}
