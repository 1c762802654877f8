// Skills envelopes signed once with libsodium-wrappers-sumo (Ed25519, a
// seed of 32 bytes of 7; deterministic, so the same every run): sequence 2
// lists "water" and "tidy", sequence 3 only "tidy".
export const PUBLIC_KEY = "6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=";
export const WATER = "# Water the ferns\nAsk which fern, then set a weekly task. 🌿";
export const TIDY = "# Tidy notes\nGather loose notes into one.";
export const ENVELOPE_2 = "{\"v\":1,\"keyId\":\"k1\",\"payload\":\"{\\\"sequence\\\":2,\\\"issuedAt\\\":\\\"2026-03-01T00:00:00Z\\\",\\\"skills\\\":[{\\\"id\\\":\\\"water\\\",\\\"name\\\":\\\"Water the ferns\\\",\\\"description\\\":\\\"Plan fern watering as tasks\\\",\\\"sha256\\\":\\\"f9efff353cb52e6e074f74d4e08973524001c7a2be52189c6d2720350436d663\\\",\\\"size\\\":62},{\\\"id\\\":\\\"tidy\\\",\\\"name\\\":\\\"Tidy notes\\\",\\\"description\\\":\\\"Gather loose notes\\\",\\\"sha256\\\":\\\"b35fde689d7c7e84a8dcae6bf5aafd0dec264aeba1d41d4249f6771928c1c0fc\\\",\\\"size\\\":41}]}\",\"signature\":\"znk0LL18o0T9IdA8ic3oX/k5LXJNRDE9GZYYoSjdNBkiN5poVmLe24S6d4kEt2UKAIWZJa9/ePBBynnmQvA7Dg==\"}";
export const ENVELOPE_3 = "{\"v\":1,\"keyId\":\"k1\",\"payload\":\"{\\\"sequence\\\":3,\\\"issuedAt\\\":\\\"2026-03-01T00:00:00Z\\\",\\\"skills\\\":[{\\\"id\\\":\\\"tidy\\\",\\\"name\\\":\\\"Tidy notes\\\",\\\"description\\\":\\\"Gather loose notes\\\",\\\"sha256\\\":\\\"b35fde689d7c7e84a8dcae6bf5aafd0dec264aeba1d41d4249f6771928c1c0fc\\\",\\\"size\\\":41}]}\",\"signature\":\"uLEPK1lIDXsaEl9FhXTAiruOkVP3+aVK+gPjZVbaIEqHLLVqku+4GkO8leBJmNhVsO90cEpzsZTPH1IzO7WZDA==\"}";
