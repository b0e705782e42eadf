// The object of the shared test precompiled header; it holds nothing itself.
