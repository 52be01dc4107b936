-- A text cell of the result writers' sample views (MariaDB): a quote, a
-- backslash, CR LF, a tab and a control character in one value.
create table res_text (resid integer primary key, txt varchar(100));
insert into res_text values (1, 'plain'), (2, concat('a"b\\c', char(13), char(10), 'd', char(9), 'e', char(1), 'f')), (9, 'dropped');
