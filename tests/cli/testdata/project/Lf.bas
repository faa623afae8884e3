Rem LF line ends, and no end on the last line
x = 1 : y = 2
z = "it's" ' apostrophe in a literal
count = x + y