var s = 0;
for (var i = 0; i < 100; i++) { s += i; }
Out.Print(s);
