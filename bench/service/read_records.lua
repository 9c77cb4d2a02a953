-- wrk script: every request is the panel's poll, "ler_dados_painel" with
-- tipo "ATENDIMENTOS", for the account whose slug is in VORLANE_BENCH_SLUG.
-- At the end it writes one machine-readable line for bench.mjs.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Origin"] = "vorlane://localhost"
wrk.body = string.format('{"acao":"ler_dados_painel","slug":"%s","tipo":"ATENDIMENTOS"}',
                         os.getenv("VORLANE_BENCH_SLUG") or "")

function done(summary, latency, requests)
   local errors = summary.errors
   io.write(string.format(
      "RESULT requests=%d seconds=%.3f bytes=%d p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f max_ms=%.3f " ..
      "connect_errors=%d read_errors=%d write_errors=%d status_errors=%d timeouts=%d\n",
      summary.requests, summary.duration / 1e6, summary.bytes,
      latency:percentile(50) / 1000, latency:percentile(90) / 1000,
      latency:percentile(99) / 1000, latency.max / 1000,
      errors.connect, errors.read, errors.write, errors.status, errors.timeout))
end
