function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
try { Out.Print(fib(10)); Out.Nothing(); } catch (e) { Out.Print(e.number + ' ' + e.description); }
