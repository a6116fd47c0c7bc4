// Placeholder until the frame reader lands; keeps the library non-empty.
