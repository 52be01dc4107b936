-- A text cell of the result writers' sample views (PostgreSQL): a quote, a
-- backslash, CR LF, a tab and a control character in one value.
create table res_text (resid integer primary key, txt varchar(100));
insert into res_text values (1, 'plain'), (2, E'a"b\\c\r\nd\te\x01f'), (9, 'dropped');
