// What the shell was asked to say: the file named by VORLANE_SPEECH_LOG holds
// one line per sentence, the instant (ms) and the text separated by a tab.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';

// The sentences in order, [{ at, text }]; none while the file is missing.
export async function spokenSentences(file) {
  if (!existsSync(file)) return [];
  return (await readFile(file, 'utf8'))
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const tab = line.indexOf('\t');
      return { at: Number(line.slice(0, tab)), text: line.slice(tab + 1) };
    });
}

// The sentence the page says for a call.
export function announcement(nome, destino) {
  return `Atenção paciente: ${nome}. Comparecer ao: ${destino}`;
}

// How often each sentence was said.
export function countBy(lines) {
  const counts = new Map();
  for (const { text } of lines) counts.set(text, (counts.get(text) ?? 0) + 1);
  return counts;
}
