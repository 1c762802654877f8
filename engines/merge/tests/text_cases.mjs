// Three-way text merges against `git merge-file --diff3 -p -L local -L base
// -L remote local base remote`: [name, local, base, remote, what git writes].
// Under Node the suite runs git again on every row, so the table cannot
// drift from it.
export const GIT_CASES = [
  ["local equals base","a\nb\nc\n","a\nb\nc\n","a\nB\nc\n","a\nB\nc\n"],
  ["remote equals base","a\nB\nc\n","a\nb\nc\n","a\nb\nc\n","a\nB\nc\n"],
  ["edits apart are both kept","A\nb\nc\nd\ne\n","a\nb\nc\nd\ne\n","a\nb\nc\nd\nE\n","A\nb\nc\nd\nE\n"],
  ["the same change on both sides","a\nX\nc\n","a\nb\nc\n","a\nX\nc\n","a\nX\nc\n"],
  ["inserts at one place conflict, local first","a\nL\nb\n","a\nb\n","a\nR\nb\n","a\n<<<<<<< local\nL\n||||||| base\n=======\nR\n>>>>>>> remote\nb\n"],
  ["edit against delete","a\nB\nc\n","a\nb\nc\n","a\nc\n","a\n<<<<<<< local\nB\n||||||| base\nb\n=======\n>>>>>>> remote\nc\n"],
  ["delete against edit","a\nc\n","a\nb\nc\n","a\nB\nc\n","a\n<<<<<<< local\n||||||| base\nb\n=======\nB\n>>>>>>> remote\nc\n"],
  ["both delete the same line","a\nc\n","a\nb\nc\n","a\nc\n","a\nc\n"],
  ["adjacent lines conflict","a\nB\nc\nd\n","a\nb\nc\nd\n","a\nb\nC\nd\n","a\n<<<<<<< local\nB\nc\n||||||| base\nb\nc\n=======\nb\nC\n>>>>>>> remote\nd\n"],
  ["one line between keeps edits apart","a\nB\nc\nd\n","a\nb\nc\nd\n","a\nb\nc\nD\n","a\nB\nc\nD\n"],
  ["no final newline, edited on both","a\nL","a\nb","a\nR","a\n<<<<<<< local\nL\n||||||| base\nb\n=======\nR\n>>>>>>> remote\n"],
  ["a final newline added against an edit","a\nb\n","a\nb","a\nc","a\n<<<<<<< local\nb\n||||||| base\nb\n=======\nc\n>>>>>>> remote\n"],
  ["no final newline kept, edit apart","A\nb\nc","a\nb\nc","a\nb\nC","A\nb\nC"],
  ["CRLF lines","a\r\nL\r\nc\r\n","a\r\nb\r\nc\r\n","a\r\nR\r\nc\r\n","a\r\n<<<<<<< local\r\nL\r\n||||||| base\r\nb\r\n=======\r\nR\r\n>>>>>>> remote\r\nc\r\n"],
  ["CRLF edits apart","A\r\nb\r\nc\r\nd\r\n","a\r\nb\r\nc\r\nd\r\n","a\r\nb\r\nc\r\nD\r\n","A\r\nb\r\nc\r\nD\r\n"],
  ["empty base, both add","x\ny\n","","y\nz\n","<<<<<<< local\nx\ny\n||||||| base\n=======\ny\nz\n>>>>>>> remote\n"],
  ["empty base, one adds","","","only remote\n","only remote\n"],
  ["all three empty","","","",""],
  ["astral characters","😀 one\n𝄞 two\nthree\n","😀 one\ntwo\nthree\n","😀 one\ntwo\nthree 🌍\n","😀 one\n<<<<<<< local\n𝄞 two\nthree\n||||||| base\ntwo\nthree\n=======\ntwo\nthree 🌍\n>>>>>>> remote\n"],
  ["astral characters in a conflict","a\n😀\nz\n","a\nb\nz\n","a\n😃\nz\n","a\n<<<<<<< local\n😀\n||||||| base\nb\n=======\n😃\n>>>>>>> remote\nz\n"],
  ["both append different lines","a\nb\nL1\nL2\n","a\nb\n","a\nb\nR1\n","a\nb\n<<<<<<< local\nL1\nL2\n||||||| base\n=======\nR1\n>>>>>>> remote\n"],
  ["one side empties the text","","a\nb\n","a\nB\n","<<<<<<< local\n||||||| base\na\nb\n=======\na\nB\n>>>>>>> remote\n"],
  ["several regions","1\nA\n3\n4\n5\nX\n7\n","1\n2\n3\n4\n5\n6\n7\n","1\nB\n3\n4\n5\n6\nY\n","1\n<<<<<<< local\nA\n||||||| base\n2\n=======\nB\n>>>>>>> remote\n3\n4\n5\n<<<<<<< local\nX\n7\n||||||| base\n6\n7\n=======\n6\nY\n>>>>>>> remote\n"],
];
