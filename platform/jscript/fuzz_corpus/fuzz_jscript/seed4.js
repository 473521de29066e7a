var r = /a(b+)c/g;
var m = r.exec('xxabbbc');
Out.Print(m[1]);
Out.Print('a,b,,c'.split(',').length);
while (true) { if (Math.random() > 2) break; }
