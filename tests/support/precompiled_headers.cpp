// The translation unit that the test programs' precompiled headers are made
// for; it holds nothing of its own.
